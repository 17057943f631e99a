// Runs the J2EE pass over every J2EE method of one class file, with the
// callbacks pointed at a class of the caller's choice, and writes the
// result. Prints one line per J2EE method: "EDITED" or "KEPT", its name and
// descriptor. The end-to-end check loads the output with verification on.
//
// Usage: j2ee_pass_tool IN.class OUT.class CALLBACK_CLASS

#include <cstdio>
#include <vector>

#include "classfile/ClassFile.h"
#include "classfile/DataInput.h"
#include "classfile/DataOutput.h"
#include "instrumentation/J2EEPass.h"

namespace {

// Appends the file's bytes to op_bytes in chunks of up to 65536 bytes and returns false only when
// fopen fails.
bool readFile(const char* path, std::vector<unsigned char>& op_bytes) {
  FILE* f = fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) op_bytes.insert(op_bytes.end(), buffer, buffer + n);
  fclose(f);
  return true;
}

// Builds a method reference on the class constant classIndex from name and descriptor, both put in
// the pool as UTF-8 entries, and returns the index that findOrCreateMethodRef gives back.
int ref(ClassFile* classFile, int classIndex, const char* name, const char* descriptor) {
  return classFile->findOrCreateMethodRef(classIndex, classFile->findOrCreateUtf8(name),
                                          classFile->findOrCreateUtf8(descriptor));
}

}  // namespace

// Exit status is 2 for a usage or read problem, 1 when parsing or writing fails, and 0 on success.
int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s IN.class OUT.class CALLBACK_CLASS\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> bytes;
  if (!readFile(argv[1], bytes)) {
    fprintf(stderr, "cannot read %s\n", argv[1]);
    return 2;
  }
  KVector<unsigned char> input(bytes.data(), (int)bytes.size());
  DataInput in(input);
  KString error;
  ClassFile* classFile = ClassFile::parse(in, &error);
  if (classFile == nullptr) {
    fprintf(stderr, "cannot parse %s: %s\n", argv[1], error.c_str());
    return 1;
  }
  // The callback class named by argv[3] becomes a class constant in the class's own pool, so every
  // reference below points at that class.
  const int callback = classFile->findOrCreateConstantClass(classFile->findOrCreateUtf8(argv[3]));
  // Shared descriptor for the callbacks that take an Object and a short and return nothing;
  // sqlExit1 takes one more Object, and isJ2EEClass returns a boolean.
  const char* one = "(Ljava/lang/Object;S)V";
  J2EECallbackRefs refs;
  refs.sqlEntry1 = ref(classFile, callback, "cvpSQLEntry1", one);
  refs.sqlExit1 = ref(classFile, callback, "cvpSQLExit1", "(Ljava/lang/Object;Ljava/lang/Object;S)V");
  refs.sqlEntry2 = ref(classFile, callback, "cvpSQLEntry2", one);
  refs.sqlExit2 = ref(classFile, callback, "cvpSQLExit2", one);
  refs.sqlEntry3 = ref(classFile, callback, "cvpSQLEntry3", one);
  refs.sqlExit3 = ref(classFile, callback, "cvpSQLExit3", one);
  refs.servletEntry = ref(classFile, callback, "cvpServletEntry", one);
  refs.servletExit = ref(classFile, callback, "cvpServletExit", one);
  refs.isJ2EEClass = ref(classFile, callback, "cvpIsJ2EEClass", "(Ljava/lang/Object;)Z");

  const KVector<MethodInfo*>& methods = classFile->getMethods();
  for (int i = 0; i < methods.size(); i++) {
    MethodInfo* method = methods.get(i);
    // Methods without code, or with J2EE instrumentation type 0, are skipped and print nothing.
    if (method->getCodeAttribute() == nullptr || method->getJ2EEInstrumentationType() == 0) continue;
    KString reason;
    bool edited = instrumentMethodForJ2EE(classFile, method, method->getJ2EEInstrumentationType(), refs,
                                          method->getJ2EEMethodType(), &reason);
    // A kept method's line ends with ": " and the reason after the descriptor, e.g. "KEPT run()V:
    // reason"; an edited one gets no separator.
    printf("%s %s%s%s%s\n", edited ? "EDITED" : "KEPT", method->getName().c_str(), method->getDescriptor().c_str(),
           edited ? "" : ": ", reason.c_str());
  }
  KVector<unsigned char> output(4096);
  DataOutput out(output);
  // writeClass serializes the class together with the constant-pool entries added for the
  // callbacks.
  if (!classFile->writeClass(out)) {
    fprintf(stderr, "cannot write the class\n");
    return 1;
  }
  FILE* f = fopen(argv[2], "wb");
  // Writing counts as failed when the file cannot be opened, when fewer than output.size() bytes
  // are written, or when fclose reports an error.
  if (f == nullptr || fwrite(output.data(), 1, (size_t)output.size(), f) != (size_t)output.size() || fclose(f) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  delete classFile;
  return 0;
}
