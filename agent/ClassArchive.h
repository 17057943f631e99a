#pragma once
// Writing the agent's embedded class archive to a file that the VM can put
// on its bootstrap class path.
//
// The file lands on the *boot* class path of a JVM, so a file that another
// user could have planted or could still change would let that user run code
// in every profiled JVM. The archive therefore goes into a private per-user
// directory below the temporary directory:
//
//   <tmpdir>/cvp-<uid>/cvp<build stamp>.jar
//
// - <tmpdir> must not let other users rename entries (owned by us or root,
//   and not writable by group/others unless sticky, as /tmp is);
// - cvp-<uid> is created 0700 and must be a real directory owned by us (a
//   loose mode of our own directory is tightened; a foreign or symlinked one
//   is never used);
// - when cvp-<uid> cannot be used, or the archive cannot be put into it (a
//   directory planted at the archive's name), a fallback cvp-<uid>-XXXXXX is
//   used: one that an earlier start made (a real directory of ours, exactly
//   0700) is taken again, so starts do not pile up directories; otherwise a
//   fresh one is made by mkdtemp;
// - an existing archive file is used only when it is a regular file of ours,
//   not writable by others, with exactly the embedded bytes;
// - otherwise the bytes go to a temporary name (created exclusively, no link
//   followed, every write checked) that is then renamed over the final name,
//   so a VM that has the old file open keeps reading consistent bytes.

#include <cstddef>
#include <string>

#include "foundation/KString.h"

class ClassArchive {
 public:
  // Writes or verifies the archive below dir. On success returns true and
  // sets op_path to the archive file; otherwise returns false and sets
  // op_error to a "Cannot start: ..." text, ending in refusalHint. op_notes
  // receives remarks worth a log line (a fallback directory), possibly
  // empty. dirFromOption: dir is the one the tmpdir= option named.
  static bool extract(const char* dir, const unsigned char* bytes, std::size_t size,
                      const char* stamp, std::string& op_path, std::string& op_error,
                      std::string& op_notes, bool dirFromOption = false);

  // What the user can do about a refused directory: give tmpdir=, or, when
  // tmpdir= named it, know that the option is the one to change.
  static std::string refusalHint(bool dirFromOption);

  // The directory used without the `tmpdir=` option.
  static const char* defaultDirectory();

  // Where the start-up option documentation lives; named in every refusal.
  static const char* const ourStartupOptionsHelp;
};

// The archive file of this process: the embedded archive written below the
// `tmpdir=` option's directory ("/tmp" by default). Returns the empty string
// after logging why the archive cannot be used (the caller refuses start-up).
KString extractCallbackJar();

// The embedded archive (generated from resources/ by the build).
extern const unsigned char ourCallbackJarBytes[];
extern const std::size_t ourCallbackJarSize;
extern const char ourCallbackJarStamp[];
