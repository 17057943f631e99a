#ifndef CVP_CLASSFILE_ANNOTATIONSATTRIBUTE_H
#define CVP_CLASSFILE_ANNOTATIONSATTRIBUTE_H

// RuntimeInvisibleAnnotations and RuntimeInvisibleParameterAnnotations: the
// class-retention annotations by which probe classes describe themselves.
// Both are stored as raw bytes, written back unchanged, and parsed again
// each time a reader is called.
//
// The readers never read outside the stored bytes or the pool. A body that
// ends early, or a recognised annotation of another shape than the probe
// annotation types compile to, makes the reader return false; the probe code
// reports that as an error of the probe class.

#include "classfile/AttributeInfo.h"
#include "classfile/CallbackParameter.h"

class AnnotationsAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  AnnotationsAttribute(DataInput& in, int nameIndex, int length);
  void writeTo(DataOutput& out) const override;
  // Appends the strings of the MethodPattern annotation's "value" array.
  bool fillMethodPatterns(const ConstantPool* pool, KVectorSafe<KString>* op_patterns) const;

  // Skips the element-value pairs of one annotation, from its u2 pair count
  // on, however deeply its values nest (with a stack on the heap, since the
  // bytes come from outside). A body that ends early fails the input. Every
  // reader of annotation bodies skips through here.
  static void skipElementValuePairs(DataInput& in);

 private:
  RawBody myBody;
};

class ParameterAnnotationsAttribute : public AttributeInfo {
 public:
  static const KString NAME;
  ParameterAnnotationsAttribute(DataInput& in, int nameIndex, int length);
  void writeTo(DataOutput& out) const override;
  // Appends one entry per recognised annotation on the parameter at
  // position (0-based); nothing when the position is beyond the count.
  bool fillCallbackParameters(const ConstantPool* pool, KVector<CallbackParameter>* op_callbackParameters,
                              int position) const;

 private:
  RawBody myBody;
};

#endif
