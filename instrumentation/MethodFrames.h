#ifndef CVP_INSTRUMENTATION_METHODFRAMES_H
#define CVP_INSTRUMENTATION_METHODFRAMES_H

// Carries a method's StackMapTable through an edit. Class files of version
// 50 and later are verified with these frames (the parser turns 50 into 49,
// so from 51 on here); the passes insert straight-line code only, so the
// frames of the edited method are the old ones moved through the position
// map, with the new locals the inserted code keeps live added to each, plus
// the frames a pass adds itself where it creates a branch target.
//
// For older classes the table, if any, is ignored by the VM; an edited
// method drops it instead of carrying stale frames.

#include <vector>

#include "classfile/StackMapFrames.h"

class MethodFrames {
 public:
  // Decodes the method's frames when its class needs them. False, with the
  // reason in op_error, when the table cannot be read.
  bool load(const ClassFile& classFile, const MethodInfo& method, KString* op_error);

  // True when the class is verified by frames.
  bool isUsed() const { return myUsed; }
  const std::vector<StackMapFrame>& getFrames() const { return myFrames; }
  bool hasFrameAt(int offset) const;
  // The frame at offset, or nullptr.
  const StackMapFrame* frameAt(int offset) const;

  // Moves every frame and every Uninitialized offset: old offset o becomes
  // map[o] + shift. map holds oldLength entries.
  void remap(const int* map, int oldLength, int shift);
  // Adds an Integer local at slot (padding with Top), to every frame.
  void addIntLocal(int slot);
  // Inserts a frame, keeping the list ordered; replaces one at its offset.
  void addFrame(const StackMapFrame& frame);

  // Writes the frames as the method's StackMapTable (removes the table of a
  // class that is not verified by frames). False when they cannot be
  // encoded; the method then keeps whatever table it had.
  bool install(ClassFile& classFile, MethodInfo& method) const;

 private:
  bool myUsed = false;
  std::vector<StackMapFrame> myFrames;
};

// Number of local slots the locals of a frame cover (Long and Double: 2).
int frameLocalSlots(const std::vector<VerificationType>& locals);

#endif
