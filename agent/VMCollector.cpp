#include "agent/VMCollector.h"

#include <cstring>

namespace {

// What marks a text as naming a collector that frees while the program
// runs, or as pointing at options the agent does not read. Any mention
// counts (-XX:-UseZGC too): the answer is only ever wrong towards the
// cautious side.
bool namesUnknownOrConcurrentCollector(const char* text, bool isArgument) {
  if (text == nullptr) {
    return false;
  }
  if (std::strstr(text, "ZGC") != nullptr || std::strstr(text, "Shenandoah") != nullptr ||
      std::strstr(text, "-XX:Flags=") != nullptr || std::strstr(text, "-XX:VMOptionsFile=") != nullptr) {
    return true;
  }
  // The launcher reads an argument that starts with @ as a file of more
  // arguments; in an environment variable it may stand anywhere.
  return isArgument ? text[0] == '@' : std::strchr(text, '@') != nullptr;
}

bool isJavaLauncher(const KString& program) {
  const char* path = program.c_str();
  const char* name = path;
  for (const char* at = path; *at != '\0'; at++) {
    if (*at == '/' || *at == '\\') {
      name = at + 1;
    }
  }
  for (const char* launcher : {"java", "java.exe", "javaw", "javaw.exe"}) {
    if (std::strcmp(name, launcher) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool collectorFreesOnlyInPauses(const char* vmName, const KVectorSafe<KString>& arguments,
                                std::initializer_list<const char*> optionTexts) {
  if (vmName == nullptr || (std::strstr(vmName, "HotSpot") == nullptr && std::strncmp(vmName, "OpenJDK", 7) != 0)) {
    return false;
  }
  // A VM started by another program was given options its command line
  // does not show.
  if (arguments.size() == 0 || !isJavaLauncher(arguments.get(0))) {
    return false;
  }
  for (int i = 1; i < arguments.size(); i++) {
    if (namesUnknownOrConcurrentCollector(arguments.get(i).c_str(), true)) {
      return false;
    }
  }
  for (const char* text : optionTexts) {
    if (namesUnknownOrConcurrentCollector(text, false)) {
      return false;
    }
  }
  return true;
}
