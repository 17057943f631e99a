/*
 * Chooses the directory for the embedded class archive and runs the platform's
 * ClassArchive::extract on it. Its notes and errors become log lines. refusalHint builds the
 * suffix of each refusal text.
 */
#include "agent/ClassArchive.h"

#include <string>

#include "agent/Options.h"
#include "foundation/Logger.h"

// The same page the usage text names.
const char* const ClassArchive::ourStartupOptionsHelp = kStartupOptionsAddress;

std::string ClassArchive::refusalHint(bool dirFromOption) {
  return std::string(dirFromOption ? "; it is the directory that 'tmpdir' names (see "
                                   : "; consider 'tmpdir' startup option (see ") +
         ourStartupOptionsHelp + ")";
}

KString extractCallbackJar() {
  const bool fromOption = ourOptions.myTmpDir != nullptr;
  const char* dir = fromOption ? ourOptions.myTmpDir : ClassArchive::defaultDirectory();
  std::string path, error, notes;
  bool ok = ClassArchive::extract(dir, ourCallbackJarBytes, ourCallbackJarSize, ourCallbackJarStamp, path, error, notes,
                                  fromOption);
  if (!notes.empty()) {
    Logger::message(KString(notes.c_str()));
  }
  if (!ok) {
    Logger::message(KString(error.c_str()), stderr);
    // Errors also go to stderr. The empty string returned tells the caller to refuse start-up.
    return KString();
  }
  return KString(path.c_str());
}
