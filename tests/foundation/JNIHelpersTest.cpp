/*
 * Tests the JNI helpers against the JVM that TestJVM provides: class lookup, assertJNI,
 * throwException, the conversions between byte strings, Java strings and wide strings, exception
 * logging and lookup logging under a debug switch. The fixture pushes a local frame in SetUp and
 * pops it in TearDown, so the local references a test makes are released, and TearDown fails any
 * test that leaves an exception pending. The fatal paths are death tests: their child writes its
 * own pid-named log beside the parent's, and findLogWith finds that log by its content after
 * deleting matches left by earlier runs.
 */
#include "foundation/JNIHelpers.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/DebugSwitches.h"
#include "foundation/Logger.h"
#include "tests/support/TestJVM.h"

namespace {

class JNIHelpersTest : public testing::Test {
protected:
  void SetUp() override {
    myEnv = TestJVM::env();
    // Room for 64 local references; PushLocalFrame returns 0 on success.
    ASSERT_EQ(myEnv->PushLocalFrame(64), 0);
    TestJVM::takeOutput();
  }
  void TearDown() override {
    // The pending exception is checked and then cleared, so a leftover fails this test only and
    // does not spill into the next.
    EXPECT_FALSE(myEnv->ExceptionCheck());
    myEnv->ExceptionClear();
    myEnv->PopLocalFrame(nullptr);
    expectNoJNIWarnings();
  }

  // GetStringRegion copies the UTF-16 units as they are, so embedded zero units and unpaired
  // surrogates stay visible to the comparisons.
  std::u16string javaChars(jstring s) {
    jsize length = myEnv->GetStringLength(s);
    std::u16string result(length, u'\0');
    myEnv->GetStringRegion(s, 0, length, reinterpret_cast<jchar*>(&result[0]));
    return result;
  }

  // Takes the pending exception: its class name and message.
  std::string takeException() {
    // The exception must be cleared before the JNI calls below, which are not to be made while one
    // is pending. The class name comes from Class.getName called on the exception's class,
    // getMessage is looked up on that class, and a null message is shown as "(null)", which gives
    // the "name: message" form the tests compare against.
    jthrowable exception = myEnv->ExceptionOccurred();
    if (exception == nullptr) {
      return "(none)";
    }
    myEnv->ExceptionClear();
    jclass klass = myEnv->GetObjectClass(exception);
    jclass classClass = findClass(myEnv, "java/lang/Class");
    jmethodID getName = myEnv->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
    assertJNI(myEnv);
    jmethodID getMessage = myEnv->GetMethodID(klass, "getMessage", "()Ljava/lang/String;");
    assertJNI(myEnv);
    auto name = static_cast<jstring>(myEnv->CallObjectMethod(klass, getName));
    assertJNI(myEnv);
    auto message = static_cast<jstring>(myEnv->CallObjectMethod(exception, getMessage));
    assertJNI(myEnv);
    return std::string(createUTFKStringFromJString(myEnv, name).c_str()) + ": " +
           (message == nullptr ? "(null)" : createUTFKStringFromJString(myEnv, message).c_str());
  }

  JNIEnv* myEnv = nullptr;
};

TEST_F(JNIHelpersTest, FindClassFindsAClassWithoutLeavingAnException) {
  jclass klass = findClass(myEnv, "java/util/ArrayList");
  ASSERT_NE(klass, nullptr);
  EXPECT_FALSE(myEnv->ExceptionCheck());
}

using JNIHelpersDeathTest = JNIHelpersTest;

// Gives an empty string for a file that cannot be opened.
std::string readFile(const std::string& name) {
  std::ifstream in(name);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// The death-test child is another process with its own <pid>.log beside
// ours; finds the log that holds the needle. With remove, deletes such logs
// instead (left by earlier runs), so a later find sees only this run's.
std::string findLogWith(const std::string& needle, bool remove = false) {
  // The log directory is taken from this process's own log file name, because the child's log is
  // written to the same directory.
  std::string own = Logger::logFileName().c_str();
  std::string directory = own.substr(0, own.rfind('/'));
  DIR* dir = opendir(directory.c_str());
  if (dir == nullptr) {
    return "";
  }
  std::string found;
  while (dirent* entry = readdir(dir)) {
    std::string content = readFile(directory + "/" + entry->d_name);
    if (content.find(needle) != std::string::npos) {
      if (remove) {
        // After a removal the scan continues, so every matching log is deleted, not just the
        // first.
        std::remove((directory + "/" + entry->d_name).c_str());
        continue;
      }
      found = content;
      break;
    }
  }
  closedir(dir);
  return found;
}

TEST_F(JNIHelpersDeathTest, MissingClassEndsTheProcessWithTheExceptionReported) {
  // The threadsafe style re-executes the test binary to run just this death test rather than
  // forking the process with the JVM's threads running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  findLogWith("java.lang.NoClassDefFoundError: com/corvane/NoSuchClass\n", true);
  // Exit code 255 and the exception on standard error are expected; the log checked afterwards
  // must name JNIHelpers.cpp, the file where the failing assertJNI inside findClass sits.
  EXPECT_EXIT(findClass(myEnv, "com/corvane/NoSuchClass"), testing::ExitedWithCode(255),
              "NoClassDefFoundError: com/corvane/NoSuchClass");
  std::string log = findLogWith("java.lang.NoClassDefFoundError: com/corvane/NoSuchClass\n");
  EXPECT_NE(log.find("]: assertJNI failed at JNIHelpers.cpp:"), std::string::npos) << log;
}

TEST_F(JNIHelpersDeathTest, PendingExceptionEndsTheProcessWithItsClassAndMessage) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  findLogWith("]: java.lang.IllegalStateException: boom\n", true);
  EXPECT_EXIT(
      {
        myEnv->ThrowNew(myEnv->FindClass("java/lang/IllegalStateException"), "boom");
        assertJNI(myEnv);
      },
      testing::ExitedWithCode(255), "IllegalStateException: boom");
  std::string log = findLogWith("]: java.lang.IllegalStateException: boom\n");
  // Here assertJNI is called from this file, so the log must name JNIHelpersTest.cpp instead.
  EXPECT_NE(log.find("]: assertJNI failed at JNIHelpersTest.cpp:"), std::string::npos) << log;
}

TEST_F(JNIHelpersTest, AssertJNIWithoutPendingExceptionReturns) {
  assertJNI(myEnv);
  SUCCEED();
}

TEST_F(JNIHelpersTest, ThrowExceptionThrowsRuntimeExceptionWithTheMessage) {
  // The two numbers are appended as " (5, 3)"; without them the message stands alone, and a null
  // message becomes "(null)".
  throwException(myEnv, "bad index", 5, 3);
  EXPECT_EQ(takeException(), "java.lang.RuntimeException: bad index (5, 3)");
  throwException(myEnv, "objectCount > 0", -7, 0);
  EXPECT_EQ(takeException(), "java.lang.RuntimeException: objectCount > 0 (-7, 0)");
  throwException(myEnv, "plain");
  EXPECT_EQ(takeException(), "java.lang.RuntimeException: plain");
  throwException(myEnv, static_cast<const char*>(nullptr));
  EXPECT_EQ(takeException(), "java.lang.RuntimeException: (null)");
}

TEST_F(JNIHelpersTest, ThrowExceptionKeepsAnExceptionAlreadyPending) {
  myEnv->ThrowNew(myEnv->FindClass("java/lang/IllegalArgumentException"), "first");
  // The first exception is left pending instead of being replaced by the new one.
  throwException(myEnv, "second");
  EXPECT_EQ(takeException(), "java.lang.IllegalArgumentException: first");
}

TEST_F(JNIHelpersTest, ThrowExceptionMessageInInvalidUTF8IsConverted) {
  // A lone 0xE9 byte is not valid UTF-8; it becomes U+FFFD, which reads back as the bytes EF BF
  // BD.
  throwException(myEnv, "file caf\xE9 not found");
  EXPECT_EQ(takeException(), "java.lang.RuntimeException: file caf\xEF\xBF\xBD not found");
}

struct StringCase {
  const char* name;
  const char* utf8;
  std::u16string expected;
};

TEST_F(JNIHelpersTest, NewStringUTFTakesAnyBytesAndMakesTheRightCharacters) {
  // Valid sequences decode normally, and C0 80 is taken as U+0000 although it is overlong. Each
  // byte of a broken sequence gives its own U+FFFD: the truncated E2 82 gives two, as do the
  // overlong C0 AF and the two stray continuation bytes. The four-byte sequence becomes the
  // surrogate pair for U+1F600.
  const std::vector<StringCase> cases = {
      {"ascii", "java/lang/Object", u"java/lang/Object"},
      {"empty", "", u""},
      {"two-byte", "caf\xC3\xA9", u"caf\u00E9"},
      {"encoded NUL", "a\xC0\x80z", std::u16string(u"a\0z", 3)},
      {"four-byte", "x\xF0\x9F\x98\x80y", u"x\U0001F600y"},
      {"latin-1", "caf\xE9", u"caf\uFFFD"},
      {"truncated", "ab\xE2\x82", u"ab\uFFFD\uFFFD"},
      {"overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"stray continuations", "\x80\xBF", u"\uFFFD\uFFFD"},
  };
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.name);
    jstring s = newStringUTF(myEnv, c.utf8);
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(myEnv->ExceptionCheck());
    EXPECT_EQ(javaChars(s), c.expected);
    // The KString overload must give the same characters as the const char* one.
    jstring k = newStringUTF(myEnv, KString(c.utf8));
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(javaChars(k), c.expected);
  }
  // A null input gives null, with no exception left pending for TearDown to find.
  EXPECT_EQ(newStringUTF(myEnv, static_cast<const char*>(nullptr)), nullptr);
}

TEST_F(JNIHelpersTest, NewStringCopiesTheCharacters) {
  const jchar chars[] = {'h', 'i', 0x20AC};
  jstring s = newString(myEnv, chars, 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(javaChars(s), u"hi\u20AC");
  // A null character array gives null, even with a non-zero length.
  EXPECT_EQ(newString(myEnv, nullptr, 3), nullptr);
}

TEST_F(JNIHelpersTest, JavaStringsConvertToModifiedUTF8AndWideText) {
  EXPECT_STREQ(createUTFKStringFromJString(myEnv, nullptr).c_str(), "");
  EXPECT_EQ(createKWStringFromJString(myEnv, nullptr).length(), 0);

  const jchar withNul[] = {'a', 0, 'b'};
  jstring s = myEnv->NewString(withNul, 3);
  // The zero unit is written as C0 80, so the result stays a C string with nothing cut off after
  // 'a'.
  EXPECT_STREQ(createUTFKStringFromJString(myEnv, s).c_str(), "a\xC0\x80" "b");

  const jchar text[] = {'x', 0xD83D, 0xDE00, 0x00E9, 0xDC00};
  // Five UTF-16 units give four wide characters: the pair D83D DE00 joins into 0x1F600, and the
  // trailing DC00 has no partner.
  jstring t = myEnv->NewString(text, 5);
  KWString wide = createKWStringFromJString(myEnv, t);
  ASSERT_EQ(wide.length(), 4);
  EXPECT_EQ(wide.c_str()[0], L'x');
  EXPECT_EQ(static_cast<unsigned>(wide.c_str()[1]), 0x1F600u);
  EXPECT_EQ(static_cast<unsigned>(wide.c_str()[2]), 0xE9u);
  EXPECT_EQ(static_cast<unsigned>(wide.c_str()[3]), 0xDC00u);  // an unpaired surrogate stays
}

TEST_F(JNIHelpersTest, ExceptionWithoutMessageIsLoggedWithoutTrouble) {
  jclass klass = myEnv->FindClass("java/lang/RuntimeException");
  jmethodID init = myEnv->GetMethodID(klass, "<init>", "()V");
  // Built with the no-argument constructor, so the exception's message is null.
  auto exception = static_cast<jthrowable>(myEnv->NewObject(klass, init));
  assertJNI(myEnv);
  ASSERT_NE(exception, nullptr);
  writeExceptionToLog(myEnv, exception);
  EXPECT_FALSE(myEnv->ExceptionCheck());
}

TEST_F(JNIHelpersTest, FindClassLogsEachLookupWithTheDebugSwitch) {
  KString fileName = Logger::logFileName();
  KVectorSafe<KString> switches(1);
  // With the "findclass" switch set, each findClass call writes a line to this process's log.
  switches.add(KString("findclass"));
  DebugSwitches::set(switches);
  ASSERT_NE(findClass(myEnv, "java/lang/Thread"), nullptr);
  ASSERT_NE(findClass(myEnv, "java/lang/Thread"), nullptr);
  std::ifstream in(fileName.c_str());
  ASSERT_TRUE(in.good()) << "no log file " << fileName.c_str();
  std::stringstream content;
  content << in.rdbuf();
  std::string log = content.str();
  size_t first = log.find("]: findClass: java/lang/Thread\n");
  ASSERT_NE(first, std::string::npos) << log;
  // The second search starts after the first match, so both lookups must have been logged and not
  // only the first.
  EXPECT_NE(log.find("]: findClass: java/lang/Thread\n", first + 1), std::string::npos);
}

}  // namespace
