#ifndef CVP_FOUNDATION_FILEUTILS_H
#define CVP_FOUNDATION_FILEUTILS_H

// File helpers shared by the subsystems: opening files named by Java strings,
// creating directory chains, the user's home directory and reading whole
// streams. Stateless; no locks.

#include <jni.h>

#include <cstdint>
#include <cstdio>

#include "foundation/KString.h"
#include "foundation/KVector.h"
// The text half of these utilities (k_strdup, unquote, wildcardMatch ...).
#include "foundation/TextUtils.h"

// The bytes java.io.File would hand to the system for a path that Java code
// gave: on Linux the path in the VM's file-name encoding (sun.jnu.encoding,
// which follows the locale: a character it cannot encode becomes '?', as
// for java.io.File), on Windows UTF-8, which the helpers here widen again.
// Never modified UTF-8, which spells characters outside the Basic
// Multilingual Plane as two surrogates no file system shares with Java.
// False for a null path, one holding a NUL character (java.io.File refuses
// those) or a failed conversion; no exception is left pending. Calls Java
// code: not under a lock that Java code may need.
bool javaPathBytes(JNIEnv* env, jstring path, KString* op_bytes);

// Creates the missing directories of the path, 0700; a relative path below
// the working directory. The first component is never created; errors are
// ignored, a missing directory shows up when a file inside it cannot be
// opened.
void mkdirs(const KString& path);

// Creates one directory, owner-only. True when it was made or something
// already stands at the path.
bool makeDirectory(const KString& path);

// The home directory of the real user id from the password database (not
// $HOME), or "?" when the user has no entry.
KString getUserHome();

// Creates a new file, owner-only, not inherited by child processes and never
// through a link: the six X before the last suffixLength characters of
// pattern are replaced until a name is free. The descriptor, or -1 (errno
// set).
int createUniqueFile(char* pattern, int suffixLength);

// Creates the file at path exclusively: owner-only, not inherited by child
// processes, failing (errno EEXIST) when anything, a link included, stands
// there already. The descriptor, or -1 (errno set).
int createNewFile(const KString& path);

// Closes a descriptor; 0 or the error number of a failed close (a delayed
// write error).
int closeFile(int fd);

// Puts the file's data on the disk (fdatasync): 0, or the error number of a
// failed write back. A file system that cannot sync (EINVAL) counts as done.
int syncFileData(int fd);

// Removes the regular file at path; anything else standing there (a
// device, a FIFO, a link) is left, as are failures (the caller only tidies
// up a file of its own, which something else may have taken the place of).
void removeFile(const KString& path);

// Takes an advisory lock on the open file, held until the descriptor is
// closed or its process ends, however it ends (flock): it tells other
// processes that the file's writer is alive. False when it cannot be taken.
// Windows needs none (an open file cannot be removed there): true.
bool markFileInUse(int fd);

// Removes the files of directory (ending with its separator; "" for the
// current one) whose names isCandidate accepts, but for keep: only regular
// files of this user (looked at before they are opened: a FIFO or a device
// is never opened), unchanged for olderThanSeconds, whose writer is gone (no
// process holds the lock of markFileInUse on them, nor any POSIX record
// lock, which another program's writer may hold instead). The removed paths
// are added to op_removed. On Windows nothing is removed.
void removeAbandonedFiles(const KString& directory, bool (*isCandidate)(const char* name), const KString& keep,
                          int64_t olderThanSeconds, KVectorSafe<KString>* op_removed);

// What stands at a path itself: a link there is not followed, and nothing
// is opened (Linux: lstat; Windows: the name, then the attributes, so a
// pipe or a device name such as NUL, CON or COM1 counts as what it is).
// kMissing is any look that found nothing; op_lookUpError (when given) then
// says why (ENOENT, ENOTDIR, EACCES, ...).
enum class EntryKind { kMissing, kRegularFile, kSymbolicLink, kDirectory, kDevice, kFIFO, kNamedPipe, kSocket };
EntryKind entryKind(const KString& path, int* op_lookUpError = nullptr);

// Why a file named by a caller cannot go where kind stands, or empty when
// it can: only a regular file is replaced, and a free name taken. Any other
// entry is what the caller named, not a file of theirs: replacing it would
// destroy it ("/dev/null" named by a process of root), writing through it
// would feed a device or whoever reads a FIFO, and a link may lead anywhere
// (root handed /dev/stdout would replace the system's link). "<path> is a
// device, not a file" ("a FIFO", "a socket", "a directory", "a symbolic
// link", "a named pipe").
KString notAFileProblem(const KString& path, EntryKind kind);

// Puts the file at from in place of to, when to names nothing or a regular
// file (replaced as a whole, never written into): true. Anything else that
// stands at to is left as it is (notAFileProblem), also one that takes the
// name between the look and the move: where the system swaps two names in
// one step (Linux: renameat2 RENAME_EXCHANGE, most local file systems) what
// was swapped out is looked at and swapped back at once when it is no
// regular file; elsewhere (NFS, FUSE; Windows has no such entry but a
// directory, which the move refuses) a look comes just before the move. Then
// false, errno EEXIST, *op_standing the entry found, and from holds the file
// as before; only another process renaming one of the two between the two
// swaps leaves them swapped. Otherwise false with errno of the failed move
// or look (*op_standing kMissing).
bool replaceFile(const KString& from, const KString& to, EntryKind* op_standing);

// Gives the file at from the name to only while that name is free: what
// stands at to (a file, a link, a dangling one too, a directory) is never
// replaced. False when that fails (errno set; EEXIST when to is taken).
bool moveToFreeName(const KString& from, const KString& to);

// Whether a name is free, without following a link standing at it: 0 when
// nothing stands there (its directory may be missing: a file created there
// says so), EEXIST when something does, else the error number of the look
// (ENAMETOOLONG, ENOTDIR, ...).
int lookUpName(const KString& path);

// What a path names, links followed. kOther: a FIFO, a device, a socket, a
// pipe. Nothing is read and nothing waits: Linux looks at the path without
// opening it; Windows refuses the names of pipes and devices unopened and
// opens anything else for its attributes only, to ask the handle's type.
// kMissing is any look that found nothing; op_lookUpError (when given) then
// says why: ENOENT or ENOTDIR when nothing stands there or a level above it
// is missing or no directory, else what kept the look from the path
// (ELOOP, ENAMETOOLONG, EACCES, ...), where nothing can be made either.
enum class PathKind { kMissing, kDirectory, kRegularFile, kOther };
PathKind pathKind(const KString& path, int* op_lookUpError = nullptr);

// Whether this user may make files in the directory itself: 0, or the error
// number of the refusal (EACCES, EROFS, EPERM). Links followed. On Linux the
// permissions are asked first, and then a file of a name of its own is made
// there and removed at once: root passes every permission test, yet file
// systems such as sysfs take no file from anyone. On Windows always 0:
// there access lists decide, which only a write would ask.
int writeIntoDirectoryError(const KString& directory);

// Why files cannot be made in the directory at path, which is made first
// when missing (every missing level, as mkdirs does): empty when it is a
// directory this user may write into, or when it is missing and its nearest
// existing level is one; otherwise the reason, naming the level at fault
// ("/a/f is not a directory", "/a/b cannot be made: /a cannot be written to
// (Permission denied)", "/a/l is a symbolic link that leads nowhere (No such
// file or directory)", "/a/x cannot be looked up (Filename too long)", "/a/n/b
// cannot be made: /a/n is a name of 300 bytes, over the 255 a name may have
// there"). A relative path is looked up from the working directory. Nothing
// is left behind (see writeIntoDirectoryError).
KString directoryForFilesProblem(const KString& path);

// How the platform limits the paths of files made below an existing
// directory level, in the units the system counts: the longest path (Linux:
// PATH_MAX bytes less the terminating NUL; Windows: MAX_PATH characters less
// it, unless the system takes long paths for this process) and the longest
// name of one level (what the file system of that level, or its volume,
// lets a name be).
struct PathLimits {
  int myLongestPath;
  int myLongestName;
  const char* myUnits;  // "bytes", "characters"
};
PathLimits pathLimitsBelow(const KString& existingLevel);

// The length the system holds against those limits: Linux the bytes of the
// path or name as given; Windows its UTF-16 units, for a path those of the
// full path a relative one stands for.
int measuredPathLength(const KString& path);
int measuredNameLength(const KString& name);

// Why a file with a name of nameLength characters (ASCII) cannot be made in
// the directory, which is made first when missing, for its name's and its
// path's length alone: empty when the platform's limits allow it; otherwise
// the reason, naming the limit ("its path would be 4210 bytes, over the 4095
// a path may have (the directory may have 3928 at most)"). Looks only at the
// levels that exist.
KString fileNameRoomProblem(const KString& directory, int nameLength);

// Why the file at path cannot be read as openRegularFile reads it: empty
// when it can ("/a/f cannot be read (No such file or directory)", "/dev/zero
// is not a regular file"). Opened and closed, nothing read.
KString readableFileProblem(const KString& path);

// Why openRegularFile gave no stream.
enum class FileRefusal { kNone, kCannotOpen, kNotRegularFile };

// Opens the path for reading ("r" or "rb", as for fopen) when it names a
// regular file.
// A FIFO without a writer, a device or a directory named where a file is
// expected would make a plain open or read wait for ever or never end: the
// open here does not wait, and what is checked is the file it opened, so a
// name changed after a look cannot slip anything else in. The stream, or
// nullptr with the reason.
FILE* openRegularFile(const KString& path, const char* mode, FileRefusal* op_refusal);

// The position of the last path separator of the platform in path, -1 when
// it has none.
int lastPathSeparator(const KString& path);

// The rest of the stream as text; a zero byte cuts off the rest of its
// 1024-byte piece.
KString readFile(FILE* file);

// Appends every remaining byte of the stream. A read error is left for the
// caller to see with ferror.
void readFile(FILE* file, KVector<unsigned char>* op_fileContent);

#endif
