#ifndef CVP_SNAPSHOT_SNAPSHOTNATIVES_H
#define CVP_SNAPSHOT_SNAPSHOTNATIVES_H

// The front end's dbNwriteSnapshotImpl, exported under its JNI name. The
// Core natives of snapshot writing (captureSnapshot, writeTables,
// findSnapshot) are declared with the other Core natives in
// agent/CoreNatives.h and bound by the Core registration table at VMInit.

#include <jni.h>

extern "C" {
JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNwriteSnapshotImpl(JNIEnv* jni, jclass, jlong db,
                                                                        jlong objectStorage, jstring path,
                                                                        jlong flags, jlong createdTime,
                                                                        jstring sessionName);
}

// Why a table-stream request cannot be served (null when it can): the
// request comes from Java and is checked before anything is read.
const char* checkTableStreamRequest(int tableMask, int tableIdBound, int sinceStampCount);

#endif
