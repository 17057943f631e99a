#include "agent/ClassArchive.h"

#include <string>

#include "agent/Options.h"
#include "foundation/Logger.h"

// The same page the usage text names.
const char* const ClassArchive::ourStartupOptionsHelp = kStartupOptionsAddress;

KString extractCallbackJar() {
  const char* dir = ourOptions.myTmpDir != nullptr ? ourOptions.myTmpDir : ClassArchive::defaultDirectory();
  std::string path, error, notes;
  bool ok = ClassArchive::extract(dir, ourCallbackJarBytes, ourCallbackJarSize, ourCallbackJarStamp, path, error, notes);
  if (!notes.empty()) {
    Logger::message(KString(notes.c_str()));
  }
  if (!ok) {
    Logger::message(KString(error.c_str()), stderr);
    return KString();
  }
  return KString(path.c_str());
}
