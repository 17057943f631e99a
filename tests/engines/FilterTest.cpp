/*
 * Checks how filter text becomes method flags: exclude lines, "+" include lines, exact wall-time
 * lines and the built-in wait list, along with the built-in texts, restamping on reload, skipping
 * of invalid lines and reading of spec files. Most table cases go through flagsAfter, which names
 * a method, reloads the filters and reads back only the three verdict flags. Reloads replace the
 * filter state that the tests later read through Filter::ourFilters, so each test reloads before
 * it checks. The file tests use real temporary files, which they unlink again.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/support/EngineTestSupport.h"

namespace {

class FilterTest : public EngineTest {
 protected:
  // Finds or registers the method through KMethod::getByName, then ORs in initialFlags before the
  // reload. This lets a case check that stale verdict bits are cleared, or that a non-verdict bit
  // such as kMethodJ2EEInstrumented changes the verdict.
  static int flagsAfter(const char* filterText, const char* wallTimeText, const char* className,
                        const char* methodName, const char* signature, int initialFlags = 0) {
    int index = KMethod::getByName(methodName, signature, className);
    method(index)->flags |= initialFlags;
    Filter::reloadFilters(KString(filterText), KString(wallTimeText));
    // The mask hides every bit except the three verdicts, so an initialFlags bit such as
    // kMethodJ2EEInstrumented never shows up in the result.
    return method(index)->flags & (kMethodFiltered | kMethodWallTime | kMethodWait);
  }

  // mkstemp fills in the XXXXXX of name in place and creates the file, so the returned string
  // names the file just written. The stream is closed before returning, and the caller must unlink
  // the file.
  static std::string writeTempFile(const char* content) {
    char name[] = "/tmp/cvp-filter-test-XXXXXX";
    int fd = mkstemp(name);
    EXPECT_GE(fd, 0);
    FILE* file = fdopen(fd, "w");
    std::fputs(content, file);
    std::fclose(file);
    return name;
  }
};

// A stored class pattern is the line with "*" appended, so "java.*" becomes "java.**" and needs
// the dot; it matches java.lang.String but not javax.swing.JFrame. "java*" becomes "java**" and
// matches both.
TEST_F(FilterTest, VerdictsOfPatternLines) {
  // Short aliases keep the expected column readable, as in F | S for an excluded method on the
  // wait list.
  const int F = kMethodFiltered, W = kMethodWallTime, S = kMethodWait;
  struct Case {
    const char* filters;
    const char* wallTime;
    const char* className;
    const char* methodName;
    const char* signature;
    int initialFlags;
    int expected;
  } cases[] = {
      // exclude lines match by prefix
      {"java.*", "", "java.lang.String", "valueOf", "(I)Ljava/lang/String;", 0, F},
      {"java.*", "", "javax.swing.JFrame", "show", "()V", 0, 0},
      {"java*", "", "javax.swing.JFrame", "show", "()V", 0, F},
      {"com.foo.Bar run", "", "com.foo.Bar", "runAll", "()V", 0, F},
      {"com.foo.Bar run", "", "com.foo.Bar", "stop", "()V", 0, 0},
      {"com.foo.Bar run (I)", "", "com.foo.Bar", "run", "(I)V", 0, F},
      {"com.foo.Bar run (I)", "", "com.foo.Bar", "run", "()V", 0, 0},
      // a "*" in a pattern stands for any characters; blanks and tabs both
      // part the patterns
      {"*Servlet service", "", "com.example.MyServlet", "service", "(I)V", 0, F},
      {"*Servlet service", "", "com.example.MyServletHelper", "service", "()V", 0, F},
      {"*Servlet service", "", "com.example.Servlets", "run", "()V", 0, 0},
      {"com.*.internal\tget", "", "com.a.internal.Cache", "getAll", "()V", 0, F},
      {"com.*.internal\tget", "", "com.a.api.Cache", "getAll", "()V", 0, 0},
      // include wins over exclude, whatever the order of the lines
      {"org.apache.*\n+org.apache.jsp.*", "", "org.apache.jsp.index_jsp", "_jspService", "()V", 0, 0},
      {"+org.apache.jsp.*\norg.apache.*", "", "org.apache.jsp.index_jsp", "_jspService", "()V", 0, 0},
      {"+org.apache.jsp.*\norg.apache.*", "", "org.apache.catalina.X", "run", "()V", 0, F},
      // J2EE-instrumented methods are never filtered
      {"java.*", "", "java.sql.Statement", "execute", "()Z", kMethodJ2EEInstrumented, 0},
      // comments and leading "#" lines
      {"# java.*", "", "java.lang.String", "valueOf", "()V", 0, 0},
      // wall time beats exclusion and the wait list; it matches exactly
      {"java.*", "java.io.RandomAccessFile read ()I", "java.io.RandomAccessFile", "read", "()I", 0, W},
      {"", "my.Io", "my.Io", "anything", "(J)V", 0, W},
      {"", "my.Io", "my.IoHelper", "anything", "(J)V", 0, 0},
      {"", "my.Io re*d", "my.Io", "readAndDo", "()V", 0, 0},
      {"", "my.Io re*d", "my.Io", "reread", "()V", 0, W},
      {"", "# my.Io", "my.Io", "read", "()V", 0, 0},
      {"", "java.lang.Object wait", "java.lang.Object", "wait", "(J)V", 0, W},
      // four tokens: invalid, ignored
      {"", "my.Io read ()I extra", "my.Io", "read", "()I", 0, 0},
      // the wait list is always there, with any signature
      {"", "", "java.lang.Object", "wait", "(JI)V", 0, S},
      {"", "", "sun.misc.Unsafe", "park", "(ZJ)V", 0, S},
      {"", "", "java.lang.Object", "notify", "()V", 0, 0},
      // ... and its counterparts in today's class libraries
      {"", "", "jdk.internal.misc.Unsafe", "park", "(ZJ)V", 0, S},
      {"", "", "java.lang.Thread", "sleepNanos0", "(J)V", 0, S},
      {"", "", "java.lang.Object", "wait0", "(J)V", 0, S},
      {"", "", "sun.nio.ch.EPoll", "wait", "(IJII)I", 0, S},
      {"", "", "sun.nio.ch.Net", "poll", "(Ljava/io/FileDescriptor;IJ)I", 0, S},
      {"java.*", "", "java.lang.Thread", "sleep", "(J)V", 0, F | S},
      // lines saved with CR LF line ends still match
      {"java.*\r\n+java.util.*\r\n", "my.Io read\r\n", "java.util.List", "size", "()I", 0, 0},
      {"java.*\r\n+java.util.*\r\n", "my.Io read\r\n", "java.lang.String", "length", "()I", 0, F},
      {"java.*\r\n", "my.Io read\r\n", "my.Io", "read", "()I", 0, W},
      // flags of an earlier verdict are cleared when the filters change
      {"", "", "java.lang.String", "length", "()I", kMethodFiltered | kMethodWallTime | kMethodWait, 0},
  };
  // Each case reloads from scratch, and the failure message prints the inputs, since the table
  // rows carry no names.
  for (const Case& c : cases) {
    EXPECT_EQ(flagsAfter(c.filters, c.wallTime, c.className, c.methodName, c.signature, c.initialFlags), c.expected)
        << "filters \"" << c.filters << "\" wall time \"" << c.wallTime << "\" for " << c.className << "."
        << c.methodName << c.signature;
  }
}

// The built-in texts as filters, each line in its place: a pattern that is
// mistyped, missing or moved filters other methods than the users expect.
TEST_F(FilterTest, BuiltInTextsLoadCompletely) {
  // Both built-in texts are loaded together, so ourFilters below holds the filter lines, then the
  // wall-time lines, then the wait list.
  Filter::reloadFilters(KString(Filter::ourBuiltInFilterText), KString(Filter::ourBuiltInWallTimeText));
  // Filter lines ("+": include); each becomes the class pattern line + "*"
  // with any method and signature.
  const char* const lines[] = {
      "$Dispatch*", "$Http*", "$Markup*", "$Page*", "$Property*", "$Proxy*", "$Request*", "+*TapestryFilter*",
      "+com.ibm.websphere.samples.*", "+org.apache.jsp.*", "allaire.jrun*", "antlr.*", "apple.*", "atg.*", "bsh.*",
      "c8*", "com.acumenat.*", "com.adventnet.*", "com.apple.*", "com.asn1c.*", "com.bea.*", "com.beasys.*",
      "com.borland.*", "com.caucho.*", "com.certicom.*", "COM.cloudscape.*", "com.evermind.*", "com.ibm.*",
      "com.inprise.*", "com.intellij.rt.execution.*", "com.iplanet.*", "com.livesoftware*",
      "com.netscape.server.http.*", "COM.objectspace.*", "com.octetstring.*", "com.orionserver.*", "com.phaos.*",
      "com.pointbase.*", "COM.rsa.*", "com.rsa.*", "com.sssw.*", "com.sun.*", "com.sybase.*", "com.unify.*",
      "com.visigenic.*", "com.corvane.probes.*", "com.corvane.runtime.*", "compressionFilters.*", "filters.*",
      "gnu.*", "java.*", "javax.*", "jrockit.*", "jrun.*", "jrunx.*", "junit.*", "listeners.*", "netscape.*",
      "newatlanta.servletexec.*", "org.apache.*", "org.eclipse.*", "org.enhydra.*", "org.hsql.*", "org.jboss.*",
      "org.jbossmq.*", "org.mozilla.*", "org.omg.CORBA.*", "org.omg.CosNaming.*", "org.w3c.*", "org.xml.*",
      "solid.*", "ssa.*", "sun.*", "sunw.*", "weblogic.*"};
  // Entries expected after the prefix lines, in order: the six built-in wall-time lines, then the
  // wait list. A null signature stands for a null stored pattern, matching any signature.
  struct Exact {
    int type;
    const char* className;
    const char* methodName;
    const char* signature;  // null: any
  } const exact[] = {
      {Filter::kWallTime, "java.io.RandomAccessFile", "readBytes", "([BII)I"},
      {Filter::kWallTime, "java.io.RandomAccessFile", "read", "()I"},
      {Filter::kWallTime, "java.io.RandomAccessFile", "write", "(I)V"},
      {Filter::kWallTime, "java.io.RandomAccessFile", "writeBytes", "([BII)V"},
      {Filter::kWallTime, "java.net.SocketInputStream", "socketRead0", "(Ljava/io/FileDescriptor;[BIII)I"},
      {Filter::kWallTime, "java.net.SocketOutputStream", "socketWrite0", "(Ljava/io/FileDescriptor;[BII)V"},
      {Filter::kWait, "java.lang.Object", "wait", nullptr},
      {Filter::kWait, "java.lang.Thread", "sleep", nullptr},
      {Filter::kWait, "java.lang.Thread", "yield", nullptr},
      {Filter::kWait, "java.net.PlainSocketImpl", "socketAccept", nullptr},
      {Filter::kWait, "java.net.PlainSocketImpl", "accept", nullptr},
      {Filter::kWait, "sun.nio.ch.ServerSocketChannelImpl", "accept0", nullptr},
      {Filter::kWait, "sun.misc.Unsafe", "park", nullptr},
      {Filter::kWait, "sun.nio.ch.EPollArrayWrapper", "epollWait", nullptr},
      {Filter::kWait, "jdk.internal.misc.Unsafe", "park", nullptr},
      {Filter::kWait, "sun.nio.ch.EPoll", "wait", nullptr},
      {Filter::kWait, "sun.nio.ch.Net", "accept", nullptr},
      {Filter::kWait, "sun.nio.ch.Net", "poll", nullptr},
      {Filter::kWait, "java.lang.Thread", "sleep0", nullptr},
      {Filter::kWait, "java.lang.Thread", "sleepNanos0", nullptr},
      {Filter::kWait, "java.lang.Thread", "yield0", nullptr},
      {Filter::kWait, "java.lang.Object", "wait0", nullptr},
  };
  const int lineCount = static_cast<int>(sizeof lines / sizeof lines[0]);
  // A missing, extra or split line shows up here as a count mismatch before the per-index checks
  // below compare each entry in place.
  ASSERT_EQ(Filter::ourFilters.size(), lineCount + static_cast<int>(sizeof exact / sizeof exact[0]));
  // Maps a null pattern to "<any>" so that null and non-null patterns compare as strings and print
  // readably on failure.
  auto text = [](const char* pattern) { return std::string(pattern == nullptr ? "<any>" : pattern); };
  for (int i = 0; i < Filter::ourFilters.size(); i++) {
    const Filter* filter = Filter::ourFilters.get(i);
    if (i < lineCount) {
      // The leading "+" is dropped before "*" is appended, so "+org.apache.jsp.*" is stored as
      // "org.apache.jsp.**" with type kInclude.
      const bool include = lines[i][0] == '+';
      EXPECT_EQ(filter->myType, include ? Filter::kInclude : Filter::kExclude) << lines[i];
      EXPECT_EQ(text(filter->myClassNamePattern), std::string(lines[i] + (include ? 1 : 0)) + "*") << i;
      EXPECT_EQ(text(filter->myMethodNamePattern), "<any>") << lines[i];
      EXPECT_EQ(text(filter->mySignaturePattern), "<any>") << lines[i];
    } else {
      const Exact& e = exact[i - lineCount];
      EXPECT_EQ(filter->myType, e.type) << e.className << " " << e.methodName;
      EXPECT_EQ(text(filter->myClassNamePattern), e.className) << i;
      EXPECT_EQ(text(filter->myMethodNamePattern), e.methodName) << i;
      EXPECT_EQ(text(filter->mySignaturePattern), text(e.signature)) << i;
    }
  }
  // The built-in text has "+" lines, so loading it must set ourWithInclusiveFilters.
  EXPECT_TRUE(Filter::ourWithInclusiveFilters);

  const std::string wallTime = Filter::ourBuiltInWallTimeText;
  // The wall-time text separates its tokens with runs of blanks and ends each line with a newline,
  // while the filter text ends on its last pattern with no newline after it.
  EXPECT_EQ(wallTime.substr(0, wallTime.find('\n')), "java.io.RandomAccessFile    readBytes    ([BII)I");
  EXPECT_EQ(wallTime.back(), '\n');
  EXPECT_EQ(std::string(Filter::ourBuiltInFilterText).back(), '*');

  struct Case {
    const char* className;
    const char* methodName;
    const char* signature;
    int expected;
  } cases[] = {
      {"java.util.HashMap", "get", "(Ljava/lang/Object;)Ljava/lang/Object;", kMethodFiltered},
      {"sun.nio.ch.Net", "poll", "()I", kMethodFiltered | kMethodWait},
      {"com.sun.proxy.$Proxy12", "invoke", "()V", kMethodFiltered},
      {"org.apache.jsp.index_jsp", "_jspService", "()V", 0},
      {"com.example.App", "main", "([Ljava/lang/String;)V", 0},
      {"java.net.SocketInputStream", "socketRead0", "(Ljava/io/FileDescriptor;[BIII)I", kMethodWallTime},
      {"java.net.SocketInputStream", "socketRead0", "()I", kMethodFiltered},
  };
  // Methods are named after the reload, so these cases check the verdict a method gets when first
  // registered. The last two rows show that wall time needs the exact signature: with "()I",
  // socketRead0 falls back to the java.* exclusion. sun.nio.ch.Net.poll is both excluded and
  // waiting, because the wait list does not override an exclusion.
  for (const Case& c : cases) {
    int index = KMethod::getByName(c.methodName, c.signature, c.className);
    EXPECT_EQ(method(index)->flags & (kMethodFiltered | kMethodWallTime | kMethodWait), c.expected)
        << c.className << "." << c.methodName << c.signature;
  }
}

TEST_F(FilterTest, ReloadRestampsOnlyChangedVerdicts) {
  int filtered = KMethod::getByName("length", "()I", "java.lang.String");
  int kept = KMethod::getByName("main", "()V", "com.example.App");
  Filter::reloadFilters(KString("java.*"), KString(""));
  // After the first reload both verdicts are settled. Setting the current stamp to 9 and reloading
  // the same text must leave both stamps untouched, because neither verdict changed.
  ourDB->myCurrentStamp = 9;
  Filter::reloadFilters(KString("java.*"), KString(""));
  EXPECT_NE(method(filtered)->stamp, 9);
  EXPECT_NE(method(kept)->stamp, 9);

  // Now String loses kMethodFiltered and App gains it, so both are restamped with the current
  // stamp, 9.
  Filter::reloadFilters(KString("com.example.*"), KString(""));
  EXPECT_EQ(method(filtered)->stamp, 9);
  EXPECT_EQ(method(kept)->stamp, 9);
}

TEST_F(FilterTest, InvalidLinesAreSkippedAndTheRestLoads) {
  // A blank line and a four-token wall-time line both give nullptr instead of a filter.
  EXPECT_EQ(parseFilter(KString("   "), Filter::kExclude), nullptr);
  EXPECT_EQ(parseFilter(KString("a b c d"), Filter::kWallTime), nullptr);
  Filter* filter = parseFilter(KString("java.*"), Filter::kExclude);
  ASSERT_NE(filter, nullptr);
  // A class-only line leaves the method and signature patterns null, meaning any; the caller owns
  // the returned filter and deletes it.
  EXPECT_STREQ(filter->myClassNamePattern, "java.**");
  EXPECT_EQ(filter->myMethodNamePattern, nullptr);
  EXPECT_EQ(filter->mySignaturePattern, nullptr);
  delete filter;

  // The invalid first line is skipped and the java.* line after it still loads.
  EXPECT_EQ(flagsAfter("a b c d\njava.*", "", "java.lang.String", "length", "()I"), kMethodFiltered);
}

TEST_F(FilterTest, SpecFilesAreReadWholeOrReplacedByTheBuiltInText) {
  std::string path = writeTempFile("com.example.*\n+com.example.api.*\n");
  // Both readers return the file's bytes as they stand, without parsing, so one file serves both
  // calls here.
  EXPECT_STREQ(Filter::readFilterSpecFromFile(path.c_str()).c_str(), "com.example.*\n+com.example.api.*\n");
  EXPECT_STREQ(Filter::readWallTimeSpecFromFile(path.c_str()).c_str(), "com.example.*\n+com.example.api.*\n");
  unlink(path.c_str());

  // A named file that is missing gives the built-in text; the home
  // directory's file is not tried instead.
  EXPECT_STREQ(Filter::readFilterSpecFromFile(path.c_str()).c_str(), Filter::ourBuiltInFilterText);
  EXPECT_STREQ(Filter::readWallTimeSpecFromFile(path.c_str()).c_str(), Filter::ourBuiltInWallTimeText);
}

#ifndef _WIN32
// A FIFO without a writer, a device or a directory named as the file gives
// the built-in text at once; it used to hold up the VM's start for ever.
// (The Windows form of the check has a test of its own in tests/windows.)
TEST_F(FilterTest, SpecFilesThatAreNoRegularFilesGiveTheBuiltInTextWithoutWaiting) {
  // writeTempFile is used only to get a unique name; the file is unlinked so that mkfifo can
  // create a FIFO, with owner read and write, under that name.
  std::string fifo = writeTempFile("");
  unlink(fifo.c_str());
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  // If a reader blocks on the FIFO, SIGALRM ends the process after 60 seconds, so a hang shows up
  // as a failure; alarm(0) cancels it once every path has returned.
  alarm(60);
  // A FIFO with no writer, a character device and a directory: none of them is a regular file.
  for (const std::string& path : {fifo, std::string("/dev/zero"), std::string("/tmp")}) {
    EXPECT_STREQ(Filter::readFilterSpecFromFile(path.c_str()).c_str(), Filter::ourBuiltInFilterText) << path;
    EXPECT_STREQ(Filter::readWallTimeSpecFromFile(path.c_str()).c_str(), Filter::ourBuiltInWallTimeText) << path;
  }
  alarm(0);
  unlink(fifo.c_str());
}
#endif

}  // namespace
