/*
 * Tests building probe descriptors from compiled fixture classes under probefix. Each class nested
 * in probefix.Cases carries one kind of problem, and the expected messages are built with inClass
 * and inParameter so their prefixes match the result's format exactly. createFromFixture reads a
 * fixture into a ProbeCreationResult. The tests then check its messages and scanned classes, as
 * well as the descriptor's patterns, callback descriptors and parameter kinds. Descriptors in an
 * OK result are deleted by the test.
 */
#include <gtest/gtest.h>

#include "ProbeTestSupport.h"

namespace {

struct ProblemCase {
  // The expected messages are compared in full and in order.
  const char* nested;  // class nested in probefix.Cases
  std::vector<std::string> messages;
};

const char* const NO_CALLBACKS =
    "no callbacks found (onEnter(), onReturn(), onUncaughtException() or onUncaughtExceptionExt())";

std::string inClass(const std::string& nested, const std::string& rest) {
  // E.g. inClass("X", "r") gives "Error: probe class probefix.Cases$X: r".
  return "Error: probe class probefix.Cases$" + nested + ": " + rest;
}

std::string inParameter(const std::string& nested, const std::string& method, int number, const std::string& rest) {
  // Parameter numbers are 1-based, e.g. inParameter("X", "onEnter", 3, "r") gives "Error: probe
  // class probefix.Cases$X, method onEnter, parameter #3: r".
  return "Error: probe class probefix.Cases$" + nested + ", method " + method + ", parameter #" +
         std::to_string(number) + ": " + rest;
}

std::vector<ProblemCase> problemCases() {
  const std::string P = "EnterParameterProblems";
  const std::string R = "RepeatedKinds";
  const std::string onException = "onUncaughtException";
  // EnterParameterProblems has no message for parameter #9, RepeatedKinds reports parameter #4 of
  // onReturn twice, and SomePatternsBad gives one error for each of its two bad patterns.
  return {
      {"NotPublic", {inClass("NotPublic", "class must be public")}},
      {"TwoOnReturn", {inClass("TwoOnReturn", "more than one method onReturn()")}},
      {"UncaughtReturnsInt", {inClass("UncaughtReturnsInt", "onUncaughtException() must be void")}},
      {"BothExceptionCallbacks",
       {inClass("BothExceptionCallbacks",
                "onUncaughtException() and onUncaughtExceptionExt() callbacks cannot be used together")}},
      {"ReturnTypesDiffer",
       {inClass("ReturnTypesDiffer", "onUncaughtExceptionExt() and onReturn() callback return types are different")}},
      {"NonStaticOnEnter", {inClass("NonStaticOnEnter", "onEnter callback must be public static")}},
      {"NoCallbacks", {inClass("NoCallbacks", NO_CALLBACKS)}},
      {"PrivateCallbacks",
       {inClass("PrivateCallbacks", "onReturn callback must be public static"),
        inClass("PrivateCallbacks", "onUncaughtException callback must be public static")}},
      {"EnterParameterProblems",
       {inParameter(P, "onEnter", 1, "parameter must be annotated"),
        inParameter(P, "onEnter", 2, "more than 1 callback annotation"),
        inParameter(P, "onEnter", 3, "invalid @Param annotation: index must be 1 or greater"),
        inParameter(P, "onEnter", 4, "@Params must be Object[]"),
        inParameter(P, "onEnter", 5, "@This must be a reference type"),
        inParameter(P, "onEnter", 6, "@ReturnValue is only allowed in onReturn()"),
        inParameter(P, "onEnter", 7, "@ThrownException is only allowed in onUncaughtException() callback"),
        inParameter(P, "onEnter", 8, "@OnEnterResult is not allowed in onEnter()"),
        inParameter(P, "onEnter", 10, "parameter must be annotated")}},
      {"RepeatedKinds",
       {inParameter(R, "onReturn", 2, "parameter with @Params annotation already exist"),
        inParameter(R, "onReturn", 4, "parameter with @This annotation already exist"),
        inParameter(R, "onReturn", 4, "parameters with @This annotation must have the same types in all callbacks"),
        inParameter(R, "onReturn", 6, "parameter with @OnEnterResult annotation already exist"),
        inParameter(R, onException, 2, "parameter with @ThrownException annotation already exist"),
        inParameter(R, onException, 3, "parameter annotated with @ThrownException must be java.lang.Throwable"),
        inParameter(R, onException, 4,
                    "type of parameter annotated with @OnEnterResult and onEnter() return type must be the same")}},
      {"ThisTypesDiffer",
       {inParameter("ThisTypesDiffer", "onReturn", 1,
                    "parameters with @This annotation must have the same types in all callbacks")}},
      {"ResultWithoutOnEnter",
       {inParameter("ResultWithoutOnEnter", "onReturn", 1,
                    "@OnEnterResult cannot be used unless you define onEnter()")}},
      {"ThrownInOnReturn",
       {inParameter("ThrownInOnReturn", "onReturn", 1,
                    "@ThrownException is only allowed in onUncaughtException() callback")}},
      {"SomePatternsBad",
       {inClass("SomePatternsBad", "invalid pattern syntax, must be <class>:<method>(<params>)"),
        inClass("SomePatternsBad", "invalid pattern syntax, must be <class>:<method>(<params>)")}},
  };
}

std::vector<std::string> kindsOf(const KVector<CallbackParameter>* list) {
  std::vector<std::string> kinds;
  // Indexed by myKind, so the names must stay in the order of the kind values, with Param first.
  static const char* const ourNames[] = {"Param", "Params", "This", "ReturnValue", "ThrownException",
                                         "OnEnterResult", "none"};
  for (int i = 0; i < list->size(); i++) {
    // A Param entry appends its index, e.g. Param with index 1 gives "Param1"; other kinds give
    // just the name.
    kinds.push_back(std::string(ourNames[list->get(i).myKind]) +
                    (list->get(i).myKind == Param ? std::to_string(list->get(i).myIndex) : ""));
  }
  return kinds;
}

}  // namespace

// Each class stops at its first problem of the class level, or reports every
// parameter of its callbacks; no descriptor leaves a result with an error.
TEST(ProbeDescriptors, ProblemsOfProbeClasses) {
  for (const ProblemCase& c : problemCases()) {
    SCOPED_TRACE(c.nested);
    ProbeCreationResult result(false);
    createFromFixture(std::string("probefix/Cases$") + c.nested, &result);
    // Each case also fails isOK and still counts its class as scanned.
    EXPECT_EQ(c.messages, messagesOf(result));
    EXPECT_FALSE(result.isOK());
    EXPECT_EQ((std::vector<std::string>{std::string("probefix.Cases$") + c.nested}),
              toStrings(result.myScannedClasses));
  }
}

TEST(ProbeDescriptors, EveryPartOfAGoodProbe) {
  ProbeCreationResult result(false);
  ProbeDescriptor* d = createFromFixture("probefix/GoodProbe", &result, PROBE_NEW);
  ASSERT_NE(nullptr, d);
  EXPECT_TRUE(messagesOf(result).empty()) << result.getAllMessages().c_str();
  EXPECT_STREQ("probefix/GoodProbe", d->myClassName.c_str());
  EXPECT_EQ(PROBE_NEW, d->myStatus);
  // Patterns are kept as parallel lists of class, method and parameter text; a pattern without
  // parameters gives "".
  EXPECT_EQ((std::vector<std::string>{"probefix.Target", "probefix.*"}), toStrings(d->myPatternClasses));
  EXPECT_EQ((std::vector<std::string>{"run", "call"}), toStrings(d->myPatternMethods));
  EXPECT_EQ((std::vector<std::string>{"int,java.lang.String", ""}), toStrings(d->myPatternParameters));
  // Declared as Object by onEnter and as Target by onReturn: they agree.
  EXPECT_STREQ("probefix/Target", d->myThisType.c_str());
  // Without an onUncaughtExceptionExt callback the callback return type is empty.
  EXPECT_STREQ("", d->getCallbackReturnType().c_str());
  EXPECT_EQ((std::vector<std::string>{"java/io/IOException", "java/lang/InterruptedException"}),
            toStrings(d->myExceptions));
  // The callbacks' descriptors are kept as declared; onEnter here returns a long, which the other
  // two callbacks take through @OnEnterResult.
  EXPECT_STREQ("(Ljava/lang/Object;I[Ljava/lang/Object;)J", d->myOnEnterDescriptor.c_str());
  EXPECT_STREQ("(Lprobefix/Target;JLjava/lang/Object;)V", d->myOnReturnDescriptor.c_str());
  EXPECT_STREQ("(Ljava/lang/Throwable;J)V", d->myOnExceptionDescriptor.c_str());
  // Parameter kinds are listed in the callback's parameter order.
  EXPECT_EQ((std::vector<std::string>{"This", "Param1", "Params"}), kindsOf(d->myOnEnterParameters));
  EXPECT_EQ((std::vector<std::string>{"This", "OnEnterResult", "ReturnValue"}), kindsOf(d->myOnReturnParameters));
  EXPECT_EQ((std::vector<std::string>{"ThrownException", "OnEnterResult"}), kindsOf(d->myOnExceptionParameters));
  EXPECT_TRUE(d->myUsesOnEnterResult);
  EXPECT_FALSE(d->myOnUncaughtExceptionExt);
  result.myDescriptors.deleteContent();  // an OK result leaves them to the registry
}

TEST(ProbeDescriptors, CallbackReturnTypesAndAbsentCallbacks) {
  struct {
    const char* nested;
    const char* returnType;
    bool ext;
  } cases[] = {{"ExtReturnsInt", "I", true}, {"OnlyExtVoid", "V", true}, {"NoParameters", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nested);
    ProbeCreationResult result(false);
    ProbeDescriptor* d = createFromFixture(std::string("probefix/Cases$") + c.nested, &result);
    ASSERT_NE(nullptr, d);
    EXPECT_STREQ(c.returnType, d->getCallbackReturnType().c_str());
    EXPECT_EQ(c.ext, d->myOnUncaughtExceptionExt);
    // In these fixtures an Ext callback comes with exception parameters and a descriptor but no
    // onEnter, whose parameter list is then null.
    EXPECT_EQ(c.ext, d->myOnExceptionParameters != nullptr);
    EXPECT_EQ(c.ext, !d->myOnExceptionDescriptor.empty());
    EXPECT_EQ(c.ext, d->myOnEnterParameters == nullptr);
    result.myDescriptors.deleteContent();
  }
  ProbeCreationResult result(false);
  ProbeDescriptor* d = createFromFixture("probefix/Cases$NoParameters", &result);
  ASSERT_NE(nullptr, d);
  ASSERT_NE(nullptr, d->myOnEnterParameters);  // a callback without parameters: empty, not absent
  EXPECT_EQ(0, d->myOnEnterParameters->size());
  // An absent onReturn leaves a null parameter list and an empty descriptor.
  EXPECT_EQ(nullptr, d->myOnReturnParameters);
  EXPECT_TRUE(d->myOnReturnDescriptor.empty());
  result.myDescriptors.deleteContent();
}

TEST(ProbeDescriptors, UnusedOnEnterValueWarnsAndStrictModeRefuses) {
  const char* warning =
      "Warning: probe class probefix.Cases$UnusedOnEnterValue: onEnter() callback returns value which is not used; "
      "either use it via @OnEnterResult or make onEnter() void";
  ProbeCreationResult normal(false);
  // In normal mode the descriptor is built, the warning is the only message, and the result stays
  // OK.
  EXPECT_NE(nullptr, createFromFixture("probefix/Cases$UnusedOnEnterValue", &normal));
  EXPECT_EQ((std::vector<std::string>{warning}), messagesOf(normal));
  EXPECT_TRUE(normal.isOK());
  normal.myDescriptors.deleteContent();

  // In strict mode the warning is an error and every later class of the
  // request stops before its descriptor is built.
  ProbeCreationResult strict(true);
  createFromFixture("probefix/Cases$UnusedOnEnterValue", &strict);
  createFromFixture("probefix/GoodProbe", &strict);
  // Only the first class's descriptor is in the list.
  EXPECT_EQ(1, strict.myDescriptors.size());
  EXPECT_FALSE(strict.isOK());
  // In strict mode getAllErrors holds only the warning, after a leading newline.
  EXPECT_EQ(std::string("\n") + warning, strict.getAllErrors().c_str());
  // GoodProbe still counts as scanned though no descriptor was built for it.
  EXPECT_EQ((std::vector<std::string>{"probefix.Cases$UnusedOnEnterValue", "probefix.GoodProbe"}),
            toStrings(strict.myScannedClasses));
}

TEST(ProbeDescriptors, ClassWithoutPatternIsScannedSilently) {
  ProbeCreationResult result(false);
  // A class without a pattern annotation gives no descriptor and no message, but counts as
  // scanned.
  EXPECT_EQ(nullptr, createFromFixture("probefix/Plain", &result));
  EXPECT_TRUE(messagesOf(result).empty());
  EXPECT_EQ((std::vector<std::string>{"probefix.Plain"}), toStrings(result.myScannedClasses));
}

TEST(ProbeDescriptors, SkippedPatternKeepsTheDescriptorInTheResultOnly) {
  ProbeCreationResult result(false);
  ProbeDescriptor* d = createFromFixture("probefix/Cases$SomePatternsBad", &result);
  ASSERT_NE(nullptr, d);
  // The good patterns are kept and the bad ones skipped: a.B with no parameters, and x twice with
  // int.
  EXPECT_EQ((std::vector<std::string>{"a.B", "x", "x"}), toStrings(d->myPatternClasses));
  EXPECT_EQ((std::vector<std::string>{"", "int", "int"}), toStrings(d->myPatternParameters));
  // The two pattern errors listed in problemCases make the result fail although the descriptor
  // exists.
  EXPECT_FALSE(result.isOK());  // the result deletes it
}
