/*
 * Frame-test helpers: they run a shell command and collect its output, list and read fixture class
 * files, and turn a StackMapFrame into short text through typeCode. verifyClass writes a class to
 * a temporary file and runs the checker on it.
 */
#include "FrameTestSupport.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

std::string runCommand(const std::string& command, int* op_status) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(nullptr, pipe) << command;
  if (pipe == nullptr) {
    return output;
  }
  char buffer[4096];
  // Reads until fread returns 0, so the whole output is kept however long it is.
  for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;) {
    output.append(buffer, n);
  }
  // op_status gets the exit code, or -1 if the command did not exit normally.
  int status = pclose(pipe);
  if (op_status != nullptr) {
    *op_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  return output;
}

std::vector<std::string> listClassFiles(const std::string& directory) {
  std::vector<std::string> files;
  DIR* dir = opendir(directory.c_str());
  EXPECT_NE(nullptr, dir) << directory;
  if (dir == nullptr) {
    return files;
  }
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // The length check requires at least one character before '.class'.
    if (name.size() > 6 && name.compare(name.size() - 6, 6, ".class") == 0) {
      files.push_back(directory + "/" + name);
    }
  }
  closedir(dir);
  // readdir order is unspecified; sorting makes the list, and so files[0], stable.
  std::sort(files.begin(), files.end());
  return files;
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << path;
  // Reads every byte in binary mode; a file that fails to open gives an empty result after the
  // failed expectation.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

std::string typeCode(const ClassFile& classFile, const unsigned char* code, const VerificationType& type) {
  switch (type.myTag) {
    case VerificationType::TOP: return "T";
    case VerificationType::INTEGER: return "I";
    case VerificationType::FLOAT: return "F";
    case VerificationType::LONG: return "J";
    case VerificationType::DOUBLE: return "D";
    case VerificationType::NULL_TYPE: return "N";
    // An uninitialized 'this' is shown as the class being described.
    case VerificationType::UNINITIALIZED_THIS: return classFile.getSignature().c_str();
    case VerificationType::UNINITIALIZED: {
      // The two bytes after the new at myValue are read as a big-endian class index and named
      // through the pool; an index that is no class entry gives '?'.
      int index = (code[type.myValue + 1] << 8) | code[type.myValue + 2];
      const ConstantClassInfo* entry = ConstantClassInfo::at(classFile.getConstantPool(), index);
      return entry != nullptr ? entry->getName(classFile.getConstantPool()).c_str() : "?";
    }
    // Objects carry their name as a pointer and a length, so it is copied by length.
    default: return std::string(type.myName, (size_t)type.myNameLength);
  }
}

}  // namespace

std::string describe(const ClassFile& classFile, const unsigned char* code, const StackMapFrame& frame) {
  std::string text;
  for (const VerificationType& type : frame.myLocals) {
    text += typeCode(classFile, code, type) + " ";
  }
  text += "|";
  for (const VerificationType& type : frame.myStack) {
    text += " " + typeCode(classFile, code, type);
  }
  return text;
}

StackMapFrame trimmed(const StackMapFrame& frame) {
  StackMapFrame result = frame;
  while (!result.myLocals.empty() && result.myLocals.back().myTag == VerificationType::TOP) {
    result.myLocals.pop_back();
  }
  return result;
}

std::string verifyClass(const Bytes& bytes) {
  char path[] = "/tmp/cvp-verify-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  if (fd < 0) {
    return "cannot create a temporary file";
  }
  // On a short write the checker is not run, and status stays -1 so the error text is returned.
  bool written = write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
  close(fd);
  int status = -1;
  std::string output =
      written ? runCommand(std::string(CVP_VERIFY_CLASSES) + " --asm --jvm --quiet - < " + path + " 2>&1", &status)
              : "cannot write a temporary file";
  // The file is removed whether or not the checker ran.
  unlink(path);
  // Only exit status 0 passes; otherwise the report with stdout and stderr merged is returned.
  return status == 0 ? "" : output;
}
