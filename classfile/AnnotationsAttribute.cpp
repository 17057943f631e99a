/*
 * Reads the two class-retention annotation attributes of probe classes, keeping each body as raw
 * bytes that writeTo copies back unchanged. fillMethodPatterns scans the annotations for
 * MethodPattern and collects its strings. fillCallbackParameters walks past the earlier parameters
 * to the requested one and maps each recognised annotation descriptor to a CallbackParameterKind.
 * Both parse from the start of the stored bytes on every call, and every annotation or value they
 * do not read is passed over by skipElementValuePairs. A failed DataInput ends every loop.
 */
#include "classfile/AnnotationsAttribute.h"

#include "foundation/KAssert.h"

const KString AnnotationsAttribute::NAME("RuntimeInvisibleAnnotations");
const KString ParameterAnnotationsAttribute::NAME("RuntimeInvisibleParameterAnnotations");

namespace {

const char* const METHOD_PATTERN = "Lcom/corvane/probes/MethodPattern;";

// Descriptors are compared whole; the first entry that matches decides the kind.
const struct {
  const char* descriptor;
  CallbackParameterKind kind;
} ourParameterAnnotations[] = {
    {"Lcom/corvane/probes/Param;", Param},
    {"Lcom/corvane/probes/Params;", Params},
    {"Lcom/corvane/probes/This;", This},
    {"Lcom/corvane/probes/ReturnValue;", ReturnValue},
    {"Lcom/corvane/probes/ThrownException;", ThrownException},
    {"Lcom/corvane/probes/OnEnterResult;", OnEnterResult},
};

// False when the pool has no Utf8 entry at that index, so a bad index never matches.
bool isText(const ConstantPool& pool, int index, const char* text) {
  const ConstantUtf8Info* entry = ConstantUtf8Info::at(pool, index);
  return entry != nullptr && entry->getValue() == text;
}

}  // namespace

// Nested annotations and arrays are walked with an explicit stack of
// pending value counts, so a deeply nested body cannot exhaust the stack.
void AnnotationsAttribute::skipElementValuePairs(DataInput& in) {
  struct Pending {
    int remaining;
    bool pairs;  // each value is preceded by a u2 element-name index
  };
  KVector<Pending> stack(8);
  // The outermost level is the annotation's own pairs. Example: one pair whose value is '[' with
  // two strings gives the stack {0,true},{2,false}; both strings are read and both levels are
  // popped.
  stack.add(Pending{in.readUnsignedShort(), true});
  while (!stack.empty() && !in.failed()) {
    Pending& top = stack.getLast();
    // A level is popped only once it is used up; the parent's count was already decremented when
    // the child was pushed.
    if (top.remaining == 0) {
      stack.removeLast();
      continue;
    }
    top.remaining--;
    if (top.pairs) {
      in.readUnsignedShort();
    }
    int tag = in.readUnsignedByte();
    switch (tag) {
      // An enum constant carries two u2 indices: its type name and its constant name.
      case 'e':
        in.readUnsignedShort();
        in.readUnsignedShort();
        break;
      case '@':
        // A nested annotation has a type index and then its own pair count.
        in.readUnsignedShort();
        stack.add(Pending{in.readUnsignedShort(), true});
        break;
      case '[': stack.add(Pending{in.readUnsignedShort(), false}); break;
      default:  // 'c' and the constants B C D F I J S Z s
        in.readUnsignedShort();
        break;
    }
  }
}

namespace {

// The pairs of a MethodPattern: exactly one element "value", an array of
// strings.
bool fillMethodPatternsImpl(DataInput& in, const ConstantPool& pool, KVectorSafe<KString>* op_patterns) {
  // The reads run left to right: pair count, name index, tag. Any mismatch rejects the annotation.
  if (in.readUnsignedShort() != 1 || !isText(pool, in.readUnsignedShort(), "value") || in.readUnsignedByte() != '[') {
    return false;
  }
  int count = in.readUnsignedShort();
  for (int i = 0; i < count && !in.failed(); i++) {
    // A non-string element rejects the whole array; strings already appended stay in op_patterns.
    if (in.readUnsignedByte() != 's') {
      return false;
    }
    const ConstantUtf8Info* text = ConstantUtf8Info::at(pool, in.readUnsignedShort());
    if (text == nullptr) {
      return false;
    }
    op_patterns->add(text->getValue());
  }
  // Catches a count larger than the bytes that remain.
  return !in.failed();
}

// The pairs of a Param: exactly one int element "value".
bool getIntValue(DataInput& in, const ConstantPool& pool, int* op_value) {
  if (in.readUnsignedShort() != 1 || !isText(pool, in.readUnsignedShort(), "value") || in.readUnsignedByte() != 'I') {
    return false;
  }
  // A null entry means no Integer constant at that index.
  const ConstantPoolInfo* entry = ConstantPoolInfo::entryAt(pool, in.readUnsignedShort(), ConstantIntInfo::TAG);
  if (entry == nullptr || in.failed()) {
    return false;
  }
  *op_value = static_cast<const ConstantIntInfo*>(entry)->getValue();
  return true;
}

}  // namespace

AnnotationsAttribute::AnnotationsAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length) {
  myBody.read(in, length);
}

void AnnotationsAttribute::writeTo(DataOutput& out) const {
  out.write(myBody.get(), getAttributeLength());
}

bool AnnotationsAttribute::fillMethodPatterns(const ConstantPool* pool, KVectorSafe<KString>* op_patterns) const {
  KASSERT(pool);
  KASSERT(op_patterns);
  DataInput in(myBody.get(), getAttributeLength());
  // Each annotation starts with a u2 type index, followed by its pairs.
  int count = in.readUnsignedShort();
  for (int i = 0; i < count && !in.failed(); i++) {
    if (isText(*pool, in.readUnsignedShort(), METHOD_PATTERN)) {
      // Returns on the first MethodPattern; the annotations after it are not read.
      return fillMethodPatternsImpl(in, *pool, op_patterns);
    }
    AnnotationsAttribute::skipElementValuePairs(in);
  }
  return !in.failed();
}

ParameterAnnotationsAttribute::ParameterAnnotationsAttribute(DataInput& in, int nameIndex, int length)
    : AttributeInfo(nameIndex, length) {
  myBody.read(in, length);
}

void ParameterAnnotationsAttribute::writeTo(DataOutput& out) const {
  out.write(myBody.get(), getAttributeLength());
}

bool ParameterAnnotationsAttribute::fillCallbackParameters(const ConstantPool* pool,
                                                           KVector<CallbackParameter>* op_callbackParameters,
                                                           int position) const {
  KASSERT(pool);
  KASSERT_TEXT(op_callbackParameters, "op_callbackParameters");
  DataInput in(myBody.get(), getAttributeLength());
  // The parameter count is a single byte in this attribute.
  int parameters = in.readUnsignedByte();
  if (in.failed()) {
    return false;
  }
  // A position out of range succeeds and appends nothing.
  if (position < 0 || position >= parameters) {
    return true;
  }
  // For each earlier parameter, skip every annotation: its type index, then its pairs.
  for (int p = 0; p < position && !in.failed(); p++) {
    int annotations = in.readUnsignedShort();
    for (int a = 0; a < annotations && !in.failed(); a++) {
      in.readUnsignedShort();
      AnnotationsAttribute::skipElementValuePairs(in);
    }
  }
  int annotations = in.readUnsignedShort();
  for (int a = 0; a < annotations && !in.failed(); a++) {
    const ConstantUtf8Info* type = ConstantUtf8Info::at(*pool, in.readUnsignedShort());
    bool recognised = false;
    for (const auto& known : ourParameterAnnotations) {
      // A type index that is not a Utf8 entry never matches, so that annotation is skipped as
      // unrecognised.
      if (type == nullptr || !(type->getValue() == known.descriptor)) {
        continue;
      }
      recognised = true;
      if (known.kind == Param) {
        int value = 0;
        // A malformed Param stops the whole read; entries already appended remain.
        if (!getIntValue(in, *pool, &value)) {
          return false;
        }
        op_callbackParameters->add(CallbackParameter(Param, value));
      } else {
        // Kinds other than Param carry no number, so -1 stands in their entry, and their pairs are
        // skipped.
        op_callbackParameters->add(CallbackParameter(known.kind, -1));
        AnnotationsAttribute::skipElementValuePairs(in);
      }
      break;
    }
    if (!recognised) {
      AnnotationsAttribute::skipElementValuePairs(in);
    }
  }
  return !in.failed();
}
