#ifndef CVP_TOOLS_CLASSCORPUS_H
#define CVP_TOOLS_CLASSCORPUS_H

// Finds class files for the corpus tools: every ".class" file under a
// directory (recursively), every ".class" entry of a jar or zip file, or a
// single class file. Each class is handed to the visitor with a name (the
// path, or "jar!entry") and its bytes.

#include <functional>
#include <string>
#include <vector>

class ClassCorpus {
 public:
  using Visitor = std::function<void(const std::string& name, const std::vector<unsigned char>& bytes)>;

  // Visits every class under path. False (with the reason in op_error)
  // when the path or an archive cannot be read; the classes found before
  // that have been visited.
  static bool visit(const std::string& path, const Visitor& visitor, std::string* op_error);

 private:
  static bool visitDirectory(const std::string& path, const Visitor& visitor, std::string* op_error);
  static bool visitArchive(const std::string& path, const Visitor& visitor, std::string* op_error);
  static bool visitFile(const std::string& path, const Visitor& visitor, std::string* op_error);
};

#endif
