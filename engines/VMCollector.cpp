/*
 * Asks the VM for the names of its garbage collectors' management beans and sorts them into a
 * collector kind. askNames makes the JNI calls one by one, each checked by one Asking object that
 * clears any pending exception and keeps only the first reason for failure. ask joins the names
 * for the log and passes them to ofNames, which matches them against the known families. Any
 * failed step answers kOther, with the reason in op_said.
 */
#include "engines/VMCollector.h"

#include <cstring>

#include "foundation/JNILocalFrame.h"

namespace {

// One collector's bean names; unused slots are nullptr and isOf skips them.
struct Family {
  VMCollector::Kind kind;
  const char* names[3];
};

// HotSpot's names, JDK 17 to 25 ("G1 Concurrent GC" since 21). A name
// outside every family (ZGC's, Shenandoah's, CMS's, a later JDK's) makes
// the whole answer kOther.
const Family kFamilies[] = {
    {VMCollector::Kind::kSerialOrParallel, {"Copy", "MarkSweepCompact", nullptr}},
    {VMCollector::Kind::kSerialOrParallel, {"PS Scavenge", "PS MarkSweep", nullptr}},
    {VMCollector::Kind::kG1, {"G1 Young Generation", "G1 Old Generation", "G1 Concurrent GC"}},
};

bool isOf(const Family& family, const KString& name) {
  for (const char* known : family.names) {
    if (known != nullptr && std::strcmp(known, name.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

// A failed call leaves an exception pending: the agent's, not the
// application's, so it is cleared, and the first failure is kept as the
// reason there is no answer.
class Asking {
 public:
  explicit Asking(JNIEnv* jni) : myJNI(jni) {}
  // A result counts only when it is non-null and no exception is pending. Callers with a
  // non-pointer result pass its address, so only the exception decides.
  bool answered(const void* result, const char* whyNot) {
    const bool thrown = myJNI->ExceptionCheck();
    if (thrown) myJNI->ExceptionClear();
    if (!thrown && result != nullptr) return true;
    // Later failures keep the first reason, so the log names the step that failed first.
    if (myWhyNot == nullptr) myWhyNot = whyNot;
    return false;
  }
  const char* whyNot() const { return myWhyNot; }

 private:
  JNIEnv* myJNI;
  const char* myWhyNot = nullptr;
};

constexpr const char* kHelper = "sun.management.ManagementFactoryHelper";
constexpr const char* kNoList = "java.management's helper did not list the collectors";

// Fills names from the VM's answer; false where it gave none.
bool askNames(JNIEnv* jni, KVectorSafe<KString>* names, Asking* asking) {
  JNILocalFrame frame(jni, JNILocalFrame::kSpare);
  jclass classClass = jni->FindClass("java/lang/Class");
  if (!asking->answered(classClass, "java.lang.Class not found")) return false;
  jmethodID forName =
      jni->GetStaticMethodID(classClass, "forName", "(Ljava/lang/String;ZLjava/lang/ClassLoader;)Ljava/lang/Class;");
  if (!asking->answered(forName, "Class.forName not found")) return false;
  jstring helperName = jni->NewStringUTF(kHelper);
  if (!asking->answered(helperName, "out of memory")) return false;
  // Through the boot loader, whose module java.management is: a class
  // loader of the application's never sees the question.
  auto helper = static_cast<jclass>(jni->CallStaticObjectMethod(classClass, forName, helperName, JNI_TRUE, nullptr));
  if (!asking->answered(helper, "the VM has no java.management module")) return false;
  jmethodID beans = jni->GetStaticMethodID(helper, "getGarbageCollectorMXBeans", "()Ljava/util/List;");
  if (!asking->answered(beans, kNoList)) return false;
  jobject list = jni->CallStaticObjectMethod(helper, beans);
  if (!asking->answered(list, kNoList)) return false;
  jclass listClass = jni->GetObjectClass(list);
  jmethodID size = jni->GetMethodID(listClass, "size", "()I");
  // get is looked up only when size was found, so one check of get covers both lookups.
  jmethodID get = size != nullptr ? jni->GetMethodID(listClass, "get", "(I)Ljava/lang/Object;") : nullptr;
  if (!asking->answered(get, kNoList)) return false;
  const jint count = jni->CallIntMethod(list, size);
  // The address of count is never null: only a thrown exception fails this step.
  if (!asking->answered(&count, kNoList)) return false;
  for (jint i = 0; i < count; i++) {
    JNILocalFrame beanFrame(jni, JNILocalFrame::kSpare);
    jobject bean = jni->CallObjectMethod(list, get, i);
    if (!asking->answered(bean, kNoList)) return false;
    jmethodID getName = jni->GetMethodID(jni->GetObjectClass(bean), "getName", "()Ljava/lang/String;");
    if (!asking->answered(getName, "a collector without a name")) return false;
    auto name = static_cast<jstring>(jni->CallObjectMethod(bean, getName));
    // A null or thrown name leaves chars null. The next check then fails, but the reason kept
    // stays "a collector without a name".
    const char* chars = asking->answered(name, "a collector without a name") ? jni->GetStringUTFChars(name, nullptr)
                                                                              : nullptr;
    if (!asking->answered(chars, "out of memory")) return false;
    names->add(KString(chars));
    jni->ReleaseStringUTFChars(name, chars);
  }
  return true;
}

}  // namespace

VMCollector::Kind VMCollector::ofNames(const KVectorSafe<KString>& names) {
  for (const Family& family : kFamilies) {
    // An empty list matches no family. For example, {"G1 Young Generation", "ZGC Cycles"} fails
    // every family and answers kOther.
    bool all = names.size() > 0;
    for (int i = 0; all && i < names.size(); i++) {
      all = isOf(family, names.get(i));
    }
    if (all) {
      return family.kind;
    }
  }
  return Kind::kOther;
}

VMCollector::Kind VMCollector::ask(JNIEnv* jni, KString* op_said) {
  KVectorSafe<KString> names(4);
  Asking asking(jni);
  if (!askNames(jni, &names, &asking)) {
    *op_said = KString("not named (") + asking.whyNot() + ")";
    return Kind::kOther;
  }
  KString said;
  for (int i = 0; i < names.size(); i++) {
    // Example: two names give "PS Scavenge, PS MarkSweep". No names give "none named", and ofNames
    // then answers kOther.
    said = i == 0 ? names.get(i) : said + ", " + names.get(i);
  }
  *op_said = names.size() > 0 ? said : KString("none named");
  return ofNames(names);
}
