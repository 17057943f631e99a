#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "agent/Options.h"

namespace {

KVectorSafe<KString> arguments(std::vector<const char*> values) {
  KVectorSafe<KString> result(10);
  for (const char* v : values) {
    result.add(KString(v));
  }
  return result;
}

struct SessionCase {
  std::vector<const char*> arguments;
  const char* expected;
};

TEST(OptionsVMArguments, SessionNameComesFromTheMainClassOrJar) {
  const std::vector<SessionCase> cases = {
      {{"java", "-cp", "lib", "com.example.Main"}, "Main"},
      {{"java", "-jar", "/opt/x/app.jar"}, "app"},
      {{"java", "-jar", "C:\\apps\\tool.jar", "arg"}, "tool"},
      {{"java", "-jar", ".jar"}, ".jar"},
      {{"java", "-jar", "x/run"}, "run"},
      {{"java", "-classpath", "a.b.NotMain", "-Xmx1g", "a.b.Real"}, "Real"},
      {{"java", "-Xmx1g", "-Dx=y"}, ""},
      {{"java"}, ""},
      {{}, ""},
      {{"java", "-Didea=1", "com.intellij.rt.execution.application.AppMain", "-x", "org.App"}, "App"},
      {{"java", "Plain"}, "Plain"},
      // Values of the module options of today's launchers are not the main class.
      {{"java", "--add-opens", "java.base/sun.nio.ch=ALL-UNNAMED", "-cp", "c", "demo.App"}, "App"},
      {{"java", "--module-path", "mods", "--add-modules", "a.b", "--class-path", "c", "x.Tool"}, "Tool"},
      {{"java", "-p", "mods", "-m", "app.mod/org.acme.Main"}, "Main"},
  };
  for (const SessionCase& c : cases) {
    Options options(arguments(c.arguments));
    EXPECT_STREQ(options.getSessionName().c_str(), c.expected) << testing::PrintToString(c.arguments);
  }
}

struct LauncherCase {
  const char* command;    // sun.java.command
  const char* classPath;  // java.class.path
  const char* expected;
};

// What the launcher says it runs, as both JDKs' launchers write it, counts
// before the process's command line: there an @argfile or JDK_JAVA_OPTIONS
// may hold the main class, and a source file's run names the launcher's
// own class.
TEST(OptionsVMArguments, SessionNameComesFromWhatTheLauncherRuns) {
  const std::vector<LauncherCase> cases = {
      {"p.Main x y", "cls", "Main"},
      {"Plain", ".", "Plain"},
      {"m/p.Main", "", "Main"},
      {"m/p.Main a", "lib", "Main"},
      {"com.acme.app q", "", "app"},  // -m with the module alone
      {"sp ace/my app.jar a b", "sp ace/my app.jar", "my app"},
      {"/opt/x/app.jar", "/opt/x/app.jar", "app"},
      {"C:\\apps\\tool.jar arg", "C:\\apps\\tool.jar", "tool"},
      {"x/run", "x/run", "run"},  // -jar of a file not named .jar
      {"jdk.compiler/com.sun.tools.javac.launcher.Main Src.java z", ".", "Src"},
      {"jdk.compiler/com.sun.tools.javac.launcher.SourceLauncher /w/my dir/Src.java z", ".", "Src"},
      {"jdk.compiler/com.sun.tools.javac.launcher.SourceLauncher my dir/Src.java", ".", "Src"},
      {"jdk.compiler/com.sun.tools.javac.launcher.SourceLauncher /scripts/hello a", ".", "hello"},  // a script
      {"com.intellij.rt.execution.application.AppMain org.App x", "idea.jar", "App"},
  };
  for (const LauncherCase& c : cases) {
    // The process's command line, an @argfile's, would say "txt".
    Options options(arguments({"java", "@args.txt"}));
    options.setLauncherCommand(KString(c.command), KString(c.classPath));
    EXPECT_STREQ(options.getSessionName().c_str(), c.expected) << c.command << " / " << c.classPath;
  }
  // A VM created by a program of its own names nothing: its command line
  // is read as a launcher's.
  Options embedded(arguments({"java", "-cp", "lib", "com.example.Main"}));
  embedded.setLauncherCommand(KString(), KString());
  EXPECT_STREQ(embedded.getSessionName().c_str(), "Main");
}

TEST(OptionsVMArguments, SessionNameOptionWins) {
  Options options(arguments({"java", "com.example.Main"}));
  testing::internal::CaptureStdout();
  ASSERT_TRUE(options.parse("sessionname=WebSphere"));
  testing::internal::GetCapturedStdout();
  EXPECT_STREQ(options.getSessionName().c_str(), "WebSphere");
}

TEST(OptionsVMArguments, ArgumentsPresetDebuggerAndJBossDelay) {
  Options plain(arguments({"java", "Main"}));
  EXPECT_FALSE(plain.myWithDebugger);
  EXPECT_FALSE(plain.isJBoss());
  EXPECT_EQ(plain.myDelay, 0);

  for (const char* debugger : {"-Xdebug", "-Xrunjdwp:transport=dt_socket", "-agentlib:jdwp=server=y"}) {
    Options options(arguments({"java", debugger, "Main"}));
    EXPECT_TRUE(options.myWithDebugger) << debugger;
  }
  // Element 0 is the program, not an argument.
  Options program(arguments({"-Xdebug/jboss/java", "Main"}));
  EXPECT_FALSE(program.myWithDebugger);
  EXPECT_FALSE(program.isJBoss());

  Options jboss(arguments({"java", "-Dprogram.name=JBOSS.sh", "Main"}));
  EXPECT_TRUE(jboss.isJBoss());
  EXPECT_EQ(jboss.myDelay, 10000);
  EXPECT_TRUE(jboss.containsVMArgument("-Dprogram.name="));
  EXPECT_FALSE(jboss.containsVMArgument("-Dprogram.name=jboss"));
}

TEST(OptionsVMArguments, HeapDumpPathFromTheArgumentOrTheWorkingDirectory) {
  Options given(arguments({"java", "-XX:HeapDumpPath=/dumps/x", "-XX:HeapDumpPath=/second", "Main"}));
  char* path = given.getHeapDumpPath();
  EXPECT_STREQ(path, "/dumps/x");
  std::free(path);

  Options none(arguments({"java", "Main"}));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  path = none.getHeapDumpPath();
  EXPECT_STREQ(path, cwd);
  std::free(path);
}

TEST(OptionsVMArguments, ProcessCommandLineIsReadAtConstruction) {
  Options options;
  ASSERT_GT(options.myVMArguments.size(), 0);
  // This test binary is element 0 of its own command line.
  std::string program = options.myVMArguments.get(0).c_str();
  EXPECT_NE(program.find("options_tests"), std::string::npos) << program;
}

}  // namespace
