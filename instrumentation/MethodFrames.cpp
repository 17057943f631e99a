/*
 * Carries one method's frames through an edit. load decides from the class version whether frames
 * are used and decodes them. The passes then add frames and locals and remap offsets through a
 * position map, and install writes the list back, or drops the table for a class not verified by
 * frames. The list stays ordered by offset, which the binary searches in frameAt and addFrame rely
 * on.
 */
#include "instrumentation/MethodFrames.h"

#include <algorithm>

// The parser writes version 50 as 49, so every class left at 50 or above
// here was at least 51 on input: the VM verifies it by its frames only.
static const int FIRST_FRAME_VERIFIED_VERSION = 50;

bool MethodFrames::load(const ClassFile& classFile, const MethodInfo& method, KString* op_error) {
  myFrames.clear();
  // For a class not verified by frames the list stays empty and load succeeds without reading any
  // table.
  myUsed = classFile.getMajorVersion() >= FIRST_FRAME_VERIFIED_VERSION;
  if (!myUsed) {
    return true;
  }
  return StackMapFrames::decodeMethod(classFile, method, myFrames, op_error);
}

const StackMapFrame* MethodFrames::frameAt(int offset) const {
  // Binary search over the offset-ordered list; only an exact offset match counts.
  auto it = std::lower_bound(myFrames.begin(), myFrames.end(), offset,
                             [](const StackMapFrame& f, int o) { return f.myOffset < o; });
  return it != myFrames.end() && it->myOffset == offset ? &*it : nullptr;
}

bool MethodFrames::hasFrameAt(int offset) const { return frameAt(offset) != nullptr; }

// Uninitialized types hold the offset of their new instruction, so they move with the same map;
// values outside the old code are left as they are.
static void remapTypes(std::vector<VerificationType>& types, const int* map, int oldLength, int shift) {
  for (VerificationType& type : types) {
    if (type.myTag == VerificationType::UNINITIALIZED && type.myValue >= 0 && type.myValue < oldLength) {
      type.myValue = map[type.myValue] + shift;
    }
  }
}

void MethodFrames::remap(const int* map, int oldLength, int shift) {
  for (StackMapFrame& frame : myFrames) {
    // A frame whose offset lies outside the old code keeps it. Otherwise map[13] = 17 with shift
    // 20 gives 37.
    if (frame.myOffset >= 0 && frame.myOffset < oldLength) {
      frame.myOffset = map[frame.myOffset] + shift;
    }
    remapTypes(frame.myLocals, map, oldLength, shift);
    remapTypes(frame.myStack, map, oldLength, shift);
  }
}

int frameLocalSlots(const std::vector<VerificationType>& locals) {
  int slots = 0;
  for (const VerificationType& type : locals) {
    // Long and Double occupy two local slots each, and every other type occupies one.
    slots += (type.myTag == VerificationType::LONG || type.myTag == VerificationType::DOUBLE) ? 2 : 1;
  }
  return slots;
}

void MethodFrames::addIntLocal(int slot) {
  for (StackMapFrame& frame : myFrames) {
    int slots = frameLocalSlots(frame.myLocals);
    // Pads with Top up to slot: locals of Object and Long cover 3 slots, so slot 5 gets Top, Top,
    // then Integer. A frame that already covers slot is left unchanged.
    while (slots < slot) {
      frame.myLocals.push_back(VerificationType::simple(VerificationType::TOP));
      slots++;
    }
    if (slots == slot) {
      frame.myLocals.push_back(VerificationType::simple(VerificationType::INTEGER));
    }
  }
}

void MethodFrames::addFrame(const StackMapFrame& frame) {
  auto it = std::lower_bound(myFrames.begin(), myFrames.end(), frame.myOffset,
                             [](const StackMapFrame& f, int o) { return f.myOffset < o; });
  // A frame at an existing offset replaces the old one, so each offset holds at most one frame.
  if (it != myFrames.end() && it->myOffset == frame.myOffset) {
    *it = frame;
  } else {
    myFrames.insert(it, frame);
  }
}

bool MethodFrames::install(ClassFile& classFile, MethodInfo& method) const {
  // Without frame verification any StackMapTable is removed, and the call succeeds.
  if (!myUsed) {
    CodeAttribute* code = method.getCodeAttribute();
    if (code != nullptr) {
      code->removeStackMapTable();
    }
    return true;
  }
  return StackMapFrames::installFrames(classFile, method, myFrames);
}
