#ifndef CVP_SNAPSHOT_SNAPSHOTNATIVES_H
#define CVP_SNAPSHOT_SNAPSHOTNATIVES_H

// The Core natives of snapshot writing (captureSnapshot, writeTables,
// findSnapshot) and the front end's dbNwriteSnapshotImpl. They are bound
// by the Core registration table at VMInit and exported under their JNI
// names for the front end.

#include <jni.h>

extern "C" {
JNIEXPORT jstring JNICALL Java_com_corvane_runtime_Core_captureSnapshot(JNIEnv* jni, jclass, jstring path,
                                                                        jint progressSocket, jlong flags);
JNIEXPORT void JNICALL Java_com_corvane_runtime_Core_writeTables(JNIEnv* jni, jclass, jint socket, jint tableMask,
                                                                 jint tableIdBound, jintArray sinceStamps);
JNIEXPORT jboolean JNICALL Java_com_corvane_runtime_Core_findSnapshot(JNIEnv* jni, jclass, jstring name);
JNIEXPORT jstring JNICALL Java_com_corvane_Natives_dbNwriteSnapshotImpl(JNIEnv* jni, jclass, jlong db,
                                                                        jlong objectStorage, jstring path,
                                                                        jlong flags, jlong createdTime,
                                                                        jstring sessionName);
}

// Why a table-stream request cannot be served (null when it can): the
// request comes from Java and is checked before anything is read.
const char* checkTableStreamRequest(int tableMask, int tableIdBound, int sinceStampCount);

#endif
