// The floor of a memory snapshot made through JVMTI: an agent that does only
// the JVMTI work every such snapshot needs, and nothing else. Loaded with
// -agentpath by HeapDumpBench, which calls HeapDumpBench.floorDump.
//
//   1. one IterateThroughHeap over every object: each gets a tag (its
//      number), and its primitive fields and array elements come in the same
//      walk;
//   2. one FollowReferences from the roots: every reference, with the tags of
//      both ends;
//   3. a record for every report, written through a 1 MiB buffer.
//
// No class descriptions, no names, no thread map, no order between records:
// what the agent's heap dump does beyond this is its own cost; this part is
// what the VM's tag map decides.
//
// Records, about as large as a snapshot's (little-endian): 'O', number,
// class tag, size, length; a primitive field's value in its own size; 'A',
// number, count, elements; a reference: kind, referrer tag, tag, index.

#include <jni.h>
#include <jvmti.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

jvmtiEnv* theJVMTI = nullptr;

class Output {
 public:
  explicit Output(int fd) : myFd(fd), myUsed(0), myFailed(false) {}

  void bytes(const void* data, size_t count) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (count > 0) {
      if (myUsed == sizeof myBuffer) flush();
      size_t n = sizeof myBuffer - myUsed;
      if (n > count) n = count;
      std::memcpy(myBuffer + myUsed, p, n);
      myUsed += n;
      p += n;
      count -= n;
    }
  }

  template <typename T>
  void value(T v) {
    bytes(&v, sizeof v);  // x86-64 and aarch64: little-endian already
  }

  void flush() {
    size_t done = 0;
    while (!myFailed && done < myUsed) {
      ssize_t n = write(myFd, myBuffer + done, myUsed - done);
      if (n <= 0) myFailed = true;
      done += n > 0 ? (size_t)n : 0;
    }
    myUsed = 0;
  }

  bool failed() const { return myFailed; }

 private:
  int myFd;
  size_t myUsed;
  bool myFailed;
  unsigned char myBuffer[1 << 20];
};

struct Walk {
  Output* out;
  jlong next;
};

int elementSize(jvmtiPrimitiveType type) {
  switch (type) {
    case JVMTI_PRIMITIVE_TYPE_BOOLEAN:
    case JVMTI_PRIMITIVE_TYPE_BYTE:
      return 1;
    case JVMTI_PRIMITIVE_TYPE_CHAR:
    case JVMTI_PRIMITIVE_TYPE_SHORT:
      return 2;
    case JVMTI_PRIMITIVE_TYPE_INT:
    case JVMTI_PRIMITIVE_TYPE_FLOAT:
      return 4;
    default:
      return 8;
  }
}

jint JNICALL objectCallback(jlong classTag, jlong size, jlong* tagPtr, jint length, void* userData) {
  auto* walk = static_cast<Walk*>(userData);
  *tagPtr = ++walk->next;
  Output* out = walk->out;
  out->value('O');
  out->value((int32_t)*tagPtr);
  out->value((int32_t)classTag);
  out->value(size);
  out->value(length);
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL fieldCallback(jvmtiHeapReferenceKind, const jvmtiHeapReferenceInfo*, jlong, jlong*, jvalue value,
                           jvmtiPrimitiveType type, void* userData) {
  static_cast<Walk*>(userData)->out->bytes(&value, elementSize(type));
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL arrayCallback(jlong, jlong, jlong* tagPtr, jint count, jvmtiPrimitiveType type, const void* elements,
                           void* userData) {
  Output* out = static_cast<Walk*>(userData)->out;
  out->value('A');
  out->value((int32_t)*tagPtr);
  out->value(count);
  out->bytes(elements, (size_t)count * elementSize(type));
  return JVMTI_VISIT_OBJECTS;
}

jint JNICALL referenceCallback(jvmtiHeapReferenceKind kind, const jvmtiHeapReferenceInfo* info, jlong, jlong, jlong,
                               jlong* tagPtr, jlong* referrerTagPtr, jint, void* userData) {
  Output* out = static_cast<Output*>(userData);
  jint index = -1;
  if (kind == JVMTI_HEAP_REFERENCE_FIELD || kind == JVMTI_HEAP_REFERENCE_STATIC_FIELD) index = info->field.index;
  if (kind == JVMTI_HEAP_REFERENCE_ARRAY_ELEMENT) index = info->array.index;
  out->value((char)kind);
  out->value((int32_t)(referrerTagPtr != nullptr ? *referrerTagPtr : 0));
  out->value((int32_t)*tagPtr);
  out->value(index);
  return JVMTI_VISIT_OBJECTS;
}

long long nowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (long long)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

const char* errorText(jvmtiError error, char* text, size_t size) {
  std::snprintf(text, size, "JVMTI error %d", (int)error);
  return text;
}

}  // namespace

// Null on success, else what failed.
extern "C" JNIEXPORT jstring JNICALL Java_HeapDumpBench_floorDump(JNIEnv* jni, jclass, jstring path) {
  const char* name = jni->GetStringUTFChars(path, nullptr);
  if (name == nullptr) return nullptr;  // OutOfMemoryError pending
  int fd = open(name, O_CREAT | O_WRONLY | O_TRUNC, 0600);
  jni->ReleaseStringUTFChars(path, name);
  if (fd < 0) return jni->NewStringUTF("cannot open the file");
  char text[64];
  const char* failure = nullptr;
  std::unique_ptr<Output> out(new Output(fd));  // 1 MiB: not on the stack
  Walk walk = {out.get(), 0};
  jvmtiHeapCallbacks tagging = {};
  tagging.heap_iteration_callback = objectCallback;
  tagging.primitive_field_callback = fieldCallback;
  tagging.array_primitive_value_callback = arrayCallback;
  long long start = nowMs();
  jvmtiError error = theJVMTI->IterateThroughHeap(0, nullptr, &tagging, &walk);
  if (error != JVMTI_ERROR_NONE) failure = errorText(error, text, sizeof text);
  long long tagged = nowMs();
  if (failure == nullptr) {
    jvmtiHeapCallbacks following = {};
    following.heap_reference_callback = referenceCallback;
    error = theJVMTI->FollowReferences(0, nullptr, nullptr, &following, out.get());
    if (error != JVMTI_ERROR_NONE) failure = errorText(error, text, sizeof text);
  }
  long long followed = nowMs();
  out->flush();
  // What the floor is made of, for the benchmark's report.
  std::fprintf(stderr, "floor: tagging walk %lld ms, references %lld ms, the rest %lld ms\n", tagged - start,
               followed - tagged, nowMs() - followed);
  if (failure == nullptr && out->failed()) failure = "write failed";
  if (close(fd) != 0 && failure == nullptr) failure = "close failed";
  return failure != nullptr ? jni->NewStringUTF(failure) : nullptr;
}

extern "C" JNIEXPORT jint JNICALL Agent_OnLoad(JavaVM* vm, char*, void*) {
  if (vm->GetEnv(reinterpret_cast<void**>(&theJVMTI), JVMTI_VERSION_1_2) != JNI_OK) return JNI_ERR;
  jvmtiCapabilities capabilities = {};
  capabilities.can_tag_objects = 1;
  return theJVMTI->AddCapabilities(&capabilities) == JVMTI_ERROR_NONE ? JNI_OK : JNI_ERR;
}
