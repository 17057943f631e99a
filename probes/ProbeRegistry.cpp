// Adding, removing and listing registered probes.
//
// Registrations and unregistrations arrive one at a time (the agent's
// registration natives serialise them), so the list is changed by one thread
// only; ourLock separates those changes from the class-load hook, which reads
// the descriptors on any loading thread. Nothing here runs Java code.

#include "foundation/KLock.h"
#include "probes/Probes.h"

namespace {

int findByClassName(const KVector<ProbeDescriptor*>& descriptors, const KString& className, int from) {
  for (int i = from; i < descriptors.size(); i++) {
    if (descriptors.get(i)->myClassName == className) {
      return i;
    }
  }
  return -1;
}

void removeAt(KVector<ProbeDescriptor*>& descriptors, int index) {
  ProbeDescriptor* descriptor = descriptors.get(index);
  descriptors.removeRange(index, index + 1);
  delete descriptor;
}

// A request that read one class twice (the same bytes given twice, a class
// requested together with its nested class) keeps the later descriptor, so
// that the registry never deletes a descriptor the result still lists.
void keepLastOfEachClass(ProbeCreationResult* result) {
  KVector<ProbeDescriptor*>& descriptors = result->myDescriptors;
  for (int i = 0; i < descriptors.size();) {
    if (findByClassName(descriptors, descriptors.get(i)->myClassName, i + 1) >= 0) {
      removeAt(descriptors, i);
    } else {
      i++;
    }
  }
}

KString topLevelName(const KString& internalName) {
  KString name = internalName;
  name.replace('/', '.');
  int dollar = name.indexOf('$');
  return dollar < 0 ? name : name.substring(0, dollar);
}

}  // namespace

void Probes::addProbes(ProbeCreationResult* result) {
  KASSERT(result);
  keepLastOfEachClass(result);
  LockHolder holder(&ourLock, LOCK_PLACE);
  for (int i = 0; i < result->myDescriptors.size(); i++) {
    const KString& className = result->myDescriptors.get(i)->myClassName;
    if (findByClassName(ourProbeDescriptors, className, 0) >= 0) {
      result->addWarning(className, KString("probe class with such name already registered and will be replaced"));
    }
  }
  if (!result->isOK() || result->myDescriptors.empty()) {
    return;
  }
  for (int i = 0; i < result->myDescriptors.size(); i++) {
    ProbeDescriptor* descriptor = result->myDescriptors.get(i);
    int old = findByClassName(ourProbeDescriptors, descriptor->myClassName, 0);
    if (old >= 0) {
      removeAt(ourProbeDescriptors, old);
    }
    ourProbeDescriptors.add(descriptor);
  }
}

bool Probes::removeProbes(const KString& className, KVectorSafe<KString>* op_removed) {
  KASSERT(op_removed);
  KString internalName = className;
  internalName.replace('.', '/');
  KString nestedPrefix = internalName + "$";
  bool retransform = false;
  LockHolder holder(&ourLock, LOCK_PLACE);
  for (int i = 0; i < ourProbeDescriptors.size();) {
    ProbeDescriptor* descriptor = ourProbeDescriptors.get(i);
    if (descriptor->myClassName != internalName && !descriptor->myClassName.startsWith(nestedPrefix.c_str())) {
      i++;
      continue;
    }
    op_removed->add(descriptor->myClassName);
    if (descriptor->myStatus == PROBE_NEW) {
      // No loaded class carries its code yet.
      removeAt(ourProbeDescriptors, i);
      continue;
    }
    descriptor->myStatus = PROBE_REMOVED;
    retransform = true;
    i++;
  }
  return retransform;
}

void Probes::getTopProbeClasses(KVectorSafe<KString>* op_classes, int kind) {
  KASSERT(op_classes);
  op_classes->clear();
  if (kind != 0 && kind != 1) {
    return;
  }
  if (kind == 0) {
    for (int i = 0; ourBuiltInProbes[i] != nullptr; i++) {
      op_classes->add(KString(ourBuiltInProbes[i]));
    }
  }
  LockHolder holder(&ourLock, LOCK_PLACE);
  for (int i = 0; i < ourProbeDescriptors.size(); i++) {
    const ProbeDescriptor* descriptor = ourProbeDescriptors.get(i);
    if (descriptor->myStatus != PROBE_ACTIVE) {
      continue;
    }
    KString name = topLevelName(descriptor->myClassName);
    int index = op_classes->find(name);
    if (kind == 0 && index >= 0) {
      op_classes->removeRange(index, index + 1);
    } else if (kind == 1 && index < 0) {
      op_classes->add(name);
    }
  }
}
