#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/ClassArchive.h"
#include "agent/Options.h"

namespace {

// The usage text as users have always seen it, line for line.
const std::vector<std::string> kUsage = {
    "",
    "Corvane Java Profiler 9.0.8 JVMTI agent usage: -agentpath:<path to agent library>=[<option>, ...]",
    "",
    "Option             Description",
    "------------------ ----------------------------------------",
    "port=<value>       port to listen on (1-65535, by default any free port is chosen)",
    "listen=<ip>:<port> same as 'port', but bind agent socket to particular IP only",
    "onlylocal          allow only local connections to profiled application",
    "dir=<custom dir>   directory where snapshots are created (by default <user home>/Snapshots)",
    "delay=<ms>         postpone start of telemetry",
    "telemetrylimit=<N> limit telemetry buffer capacity to N hours (approximately)",
    "telemetryperiod=<ms>",
    "                   specify how often telemetry information is obtained (default 1000 ms = 1 sec)",
    "onexit=memory      always capture memory snapshot on exit",
    "onexit=snapshot    always capture performance snapshot on exit (i.e. without heap)",
    "quiet              suppress diagnostic messages",
    "sampling           startup with CPU sampling",
    "tracing            startup with CPU tracing",
    "                   (cannot be used together with 'disabletracing')",
    "noj2ee             do not perform J2EE high level profiling",
    "                   (use only in combination with 'sampling' or 'tracing')",
    "alloceach=<N>      startup with object allocation recording: record each N-th allocation;",
    "                   can be used together with 'allocsizelimit';",
    "                   cannot be used together with 'disablealloc'",
    "allocsizelimit=<B> startup with object allocation recording: record objects with size >= B bytes",
    "                   can be used together with 'alloceach';",
    "                   cannot be used together with 'disablealloc'",
    "monitors           startup with monitor usage profiling",
    "usedmem=<percent>  capture memory snapshot when used heap memory reaches the threshold",
    "periodicperf=<seconds>",
    "                   periodically capture performance snapshots",
    "periodicmem=<seconds>",
    "                   periodically memory snapshots (*.snapshot)",
    "periodichprof=<seconds>",
    "                   periodically capture HPROF snapshots (Sun Java only)",
    "probe=<full qualified class name>",
    "                   specify which probe class(es) to be registered on startup",
    "probeclasspath=<classpath>",
    "probebootclasspath=<classpath>",
    "                   specify where to find probe class(es) which are registered by class name",
    "probewarningsaserrors",
    "                   treat probe registration warnings as errors (use with 'probe=<...>')",
    "builtinprobes=all  register all built-in probes on startup (default behavior)",
    "builtinprobes=none register none of the built-in probes on startup",
    "disablealloc       do not instrument bytecode for object allocation recording",
    "disabletracing     do not instrument bytecode for CPU tracing",
    "disablej2ee        do not instrument bytecode for J2EE profiling",
    "disablestacktelemetry",
    "                   do not collect thread stack and status information",
    "disableexceptiontelemetry",
    "                   do not collect exception telemetry",
    "disableoomedumper  disable on OutOfMemoryError snapshots",
    "disableall         disable several capabilities at once",
    "",
    "Please find detailed description of the startup options at",
    "https://www.corvane.com/help/profiler/agent_startup_options.html",
    "",
    "Examples:",
    "java -agentpath:c:\\corvane\\cvpagent.dll FooClass",
    "java \"-agentpath:c:\\Program Files\\Corvane Java Profiler 9.0\\bin\\win32\\cvpagent.dll="
    "alloceach=10,allocsizelimit=1000000\" FooClass",
};

std::string printedUsage() {
  testing::internal::CaptureStdout();
  printUsage();
  return testing::internal::GetCapturedStdout();
}

TEST(Usage, EveryLineAsPublished) {
  std::string text = printedUsage();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  std::vector<std::string> printed;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    printed.push_back(text.substr(start, end - start));
  }
  EXPECT_EQ(start, text.size());
  ASSERT_EQ(printed.size(), 60u);
  for (size_t i = 0; i < kUsage.size(); i++) {
    EXPECT_EQ(printed[i], kUsage[i]) << "line " << (i + 1);
  }
}

TEST(Usage, EntriesFollowTheNineteenColumnLayout) {
  std::string text = printedUsage();
  std::vector<std::string> printed;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    printed.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(printed.size(), 60u);
  // Lines 6 to 53 are option entries and their continuation lines. An option
  // shorter than 19 characters is padded to 19 and followed by its
  // description; a longer one stands alone and its description follows.
  auto isContinuation = [](const std::string& line) { return line.find_first_not_of(' ') == 19u; };
  for (size_t i = 5; i < 53; i++) {
    const std::string& line = printed[i];
    SCOPED_TRACE(line);
    if (line[0] == ' ') {
      EXPECT_TRUE(isContinuation(line));
    } else if (line.size() > 19 && line[18] == ' ' && line[19] != ' ') {
      EXPECT_LT(line.find_last_not_of(' ', 18), 18u);
    } else {
      EXPECT_GE(line.size(), 19u);
      EXPECT_EQ(line.find("  "), std::string::npos);
      // What follows is its description, or another lone option that shares it.
      EXPECT_TRUE(isContinuation(printed[i + 1]) || isContinuation(printed[i + 2]));
    }
  }
}

// A refused class archive sends the user to the same start-up options page
// as the usage text.
TEST(Usage, ClassArchiveHintNamesTheUsageTextsAddress) {
  std::vector<std::string> printed;
  std::string text = printedUsage();
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    printed.push_back(text.substr(start, end - start));
  }
  ASSERT_EQ(printed.size(), 60u);
  const unsigned char bytes[] = {'P', 'K'};
  std::string path;
  std::string error;
  std::string notes;
  ASSERT_FALSE(ClassArchive::extract("/nonexistent/cvp-options-test", bytes, sizeof bytes, "0", path, error, notes));
  const std::string hint = "; consider 'tmpdir' startup option (see " + printed[55] + ")";
  ASSERT_GE(error.size(), hint.size()) << error;
  EXPECT_EQ(error.substr(error.size() - hint.size()), hint);
}

}  // namespace
