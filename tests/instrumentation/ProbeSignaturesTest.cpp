/*
 * Table-driven checks of the descriptor helpers. convertSignature must turn a method descriptor's
 * parameter list into comma-joined Java type names. getSignatureTypes must split a descriptor into
 * per-parameter descriptors and a return type, and report whether it was well formed. The
 * predicates classify single field descriptors.
 */
#include <gtest/gtest.h>

#include <string>

#include "instrumentation/ProbeSignatures.h"

namespace {

TEST(ProbeSignatures, ParameterTextIsWhatPatternsSee) {
  struct Case {
    const char* descriptor;
    const char* text;
  } cases[] = {
      {"()V", ""},
      {"V", ""},
      {"([[I)V", "int[][]"},
      {"(I[Ljava/lang/String;J)V", "int,java.lang.String[],long"},
      {"(ZBCSFD)Ljava/lang/Object;", "boolean,byte,char,short,float,double"},
      {"(La/b/C$D;[[La/E;)I", "a.b.C$D,a.E[][]"},
      // A default-package class with a one-letter name is still followed by
      // a comma.
      {"(LA;I)V", "A,int"},
      {"(IQ)V", "int,"},  // no type letter: an empty name, nothing worse
      {"(Ljava/lang/String", ""},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(convertSignature(c.descriptor).c_str(), c.text) << c.descriptor;
  }
}

// Joins the split parameter descriptors with single spaces so a whole split compares as one
// string; an empty vector gives the empty string.
std::string joined(const KVectorSafe<KString>& types) {
  std::string out;
  for (int i = 0; i < types.size(); i++) {
    out += (i > 0 ? " " : "") + std::string(types.get(i).c_str());
  }
  return out;
}

TEST(ProbeSignatures, DescriptorSplitTellsMalformedFromWellFormed) {
  struct Case {
    const char* descriptor;
    bool valid;
    const char* types;
    const char* returnType;
  } cases[] = {
      {"(I[[Ljava/lang/String;D)V", true, "I [[Ljava/lang/String; D", "V"},
      {"()V", true, "", "V"},
      {"()[J", true, "", "[J"},
      {"(JJ)Ljava/lang/Object;", true, "J J", "Ljava/lang/Object;"},
      // What a hostile class may carry; none of it may reach the code blocks.
      {"(Q)V", false, "Q", "V"},
      {"(I)", false, "I", ""},
      {"(I)VV", false, "I", "VV"},
      {"(I)[V", false, "I", "[V"},
      {"(V)V", false, "V", "V"},
      {"(Ljava/lang/String)V", false, "Ljava/lang/String", "V"},
      {"(L;)V", false, "L;", "V"},
      {"([)V", false, "[", "V"},
      {"I)V", false, "", "V"},
      {"((I)V", false, "( I", "V"},
      {"(I))V", false, "I )", "V"},
      {"", false, "", ""},
      {"V", false, "", "V"},
  };
  // A false result still leaves the pieces split off before the fault. The return type is
  // overwritten in every case: starting from "unchanged" shows that even an empty descriptor
  // yields an empty return type.
  for (const Case& c : cases) {
    // A fresh vector for each case keeps pieces of one descriptor out of the next.
    KVectorSafe<KString> types(4);
    KString returnType("unchanged");
    EXPECT_EQ(getSignatureTypes(c.descriptor, &types, returnType), c.valid) << c.descriptor;
    EXPECT_EQ(joined(types), c.types) << c.descriptor;
    EXPECT_STREQ(returnType.c_str(), c.returnType) << c.descriptor;
  }
}

TEST(ProbeSignatures, TypePredicates) {
  // A field descriptor is exactly one non-void type; two types, the empty string, or void even
  // inside an array are all rejected.
  EXPECT_TRUE(isFieldDescriptor("I"));
  EXPECT_TRUE(isFieldDescriptor("[[Lp/A;"));
  EXPECT_FALSE(isFieldDescriptor("V"));
  EXPECT_FALSE(isFieldDescriptor("[V"));
  EXPECT_FALSE(isFieldDescriptor("II"));
  EXPECT_FALSE(isFieldDescriptor(""));
  EXPECT_TRUE(isJavaLangObject("Ljava/lang/Object;"));
  EXPECT_FALSE(isJavaLangObject("[Ljava/lang/Object;"));
  EXPECT_TRUE(isLongOrDouble("J"));
  EXPECT_TRUE(isLongOrDouble("D"));
  EXPECT_FALSE(isLongOrDouble("[J"));
  EXPECT_FALSE(isLongOrDouble(""));
}

}  // namespace
