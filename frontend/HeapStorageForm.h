#ifndef CVP_FRONTEND_HEAPSTORAGEFORM_H
#define CVP_FRONTEND_HEAPSTORAGEFORM_H

// The form of this build's heap storage (StorageForms.h), chosen by the
// target's pointer size: a 32-bit process cannot hold a large heap graph
// in its address space and keeps it in files; a 64-bit one keeps it in
// memory. A test build of the library may ask for the file-backed form on
// a 64-bit target (CVP_FILE_BACKED_HEAP_STORAGE), to run the front end's
// natives over it in a real JVM.

#include <type_traits>

#include "frontend/StorageForms.h"

#if defined(CVP_FILE_BACKED_HEAP_STORAGE)
using HeapStorageForm = FileBackedStorageForm;
#else
using HeapStorageForm = std::conditional<sizeof(void*) < 8, FileBackedStorageForm, PagedStorageForm>::type;
#endif

#endif
