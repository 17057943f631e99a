/*
 * Machine-dependent part of the JNI headers for the Windows builds, written
 * for this project: a Linux JDK ships only its own platform's file, and the
 * JDK's jni.h includes this one by name.
 *
 * What JNI fixes on Windows:
 * - native methods and the invocation interface use the __stdcall calling
 *   convention (on x64 there is only one convention and the keyword is
 *   accepted and ignored);
 * - exported functions are marked for export from the DLL;
 * - jint is a signed 32-bit, jlong a signed 64-bit and jbyte a signed 8-bit
 *   integer.
 *
 * jint is declared as int, as on Linux, rather than long: both are 32 bits
 * on Windows and JNI passes values, not C++ names, so the choice changes no
 * binary interface, and overloads and format strings of the shared code see
 * the same type on every target.
 */
#ifndef CVP_WINDOWS_JNI_MD_H
#define CVP_WINDOWS_JNI_MD_H

#define JNIEXPORT __declspec(dllexport)
#define JNIIMPORT __declspec(dllimport)
#define JNICALL __stdcall

typedef int jint;
typedef long long jlong;
typedef signed char jbyte;

#endif
