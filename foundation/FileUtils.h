#ifndef CVP_FOUNDATION_FILEUTILS_H
#define CVP_FOUNDATION_FILEUTILS_H

// File helpers shared by the subsystems: opening files named by Java strings,
// creating directory chains, the user's home directory and reading whole
// streams. Stateless; no locks.

#include <jni.h>

#include <cstdio>

#include "foundation/KString.h"
#include "foundation/KVector.h"
// The text half of these utilities (k_strdup, unquote, wildcardMatch ...).
#include "foundation/TextUtils.h"

// Opens the path write-only, created when missing (0644), truncated; the
// descriptor, or -1 (also for a null path).
int openFileForWrite(JNIEnv* env, jstring path);

// Opens the path read-only; the descriptor, or -1 (also for a null path).
int openFileForRead(JNIEnv* env, jstring path);

// Creates the missing directories of the path, 0700; a relative path below
// the working directory. The first component is never created; errors are
// ignored, a missing directory shows up when a file inside it cannot be
// opened.
void mkdirs(const KString& path);

// The home directory of the real user id from the password database (not
// $HOME), or "?" when the user has no entry.
KString getUserHome();

// The rest of the stream as text; a zero byte cuts off the rest of its
// 1024-byte piece.
KString readFile(FILE* file);

// Appends every remaining byte of the stream. A read error is left for the
// caller to see with ferror.
void readFile(FILE* file, KVector<unsigned char>* op_fileContent);

#endif
