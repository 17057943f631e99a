#ifndef CVP_TESTS_CLASSFILE_FRAMETESTSUPPORT_H
#define CVP_TESTS_CLASSFILE_FRAMETESTSUPPORT_H

// Shared by the frame tests: reading fixture classes, running the
// independent checker, and frames as short texts ("J I | java/lang/String":
// the locals, a bar, the stack; I F J D T N or a class name per entry, an
// uninitialized object as the class of its new).

#include <string>
#include <vector>

#include "ClassBuilder.h"
#include "classfile/StackMapFrames.h"

// Standard output of a shell command; a failed start is a test failure.
std::string runCommand(const std::string& command, int* op_status = nullptr);
std::vector<std::string> listClassFiles(const std::string& directory);
Bytes readFile(const std::string& path);
std::string describe(const ClassFile& classFile, const unsigned char* code, const StackMapFrame& frame);
// The frame without Top locals at its end.
StackMapFrame trimmed(const StackMapFrame& frame);
// Both checks of the checker (ASM and the JVM's verifier) on one class:
// "" when it passes, else the checker's report.
std::string verifyClass(const Bytes& bytes);

#endif
