#ifndef CVP_FRONTEND_STORAGEFORMS_H
#define CVP_FRONTEND_STORAGEFORMS_H

// The two forms a heap snapshot's arrays take. The object storage, the
// reference tables, the dominator computation and the reachability walks
// are written once over a form; HeapStorageForm.h names the form of this
// build, and the tests run both forms in every build.
//
// A form gives
//   Column       an int array indexed by element with a default value (a
//                per-object column, reference slots, a stack)
//   Fixed        a zero-filled int array of a size known when it is made
//   FixedView    a copyable handle on a Fixed for hot loops (view())
//   makeColumn, makeFixed
//   setPageLimit the most pages of a column kept mapped at once
//   release      gives a finished phase's mapped pages back
//   CallLock     what each heap-snapshot native holds for its whole call
//   forEachInRun(array, from, to, visit) over either array (found by
//                argument-dependent overloads next to the array classes)
//
// PagedStorageForm keeps everything in memory: pages allocated on first
// write, presized blocks. It needs address space for the whole heap graph,
// which a 64-bit process has.
//
// FileBackedStorageForm keeps every array in a temporary file of its own,
// mapped through the process-wide pool of BigIntArray32 pages, so a 32-bit
// process holds heap graphs far larger than its address space. The pool is
// unlocked, so every native that touches such an array holds the pool's
// lock (BigIntArray32::swapLock) for its whole call, and nothing keeps a
// pointer into an array across another array access.

#include <cstdint>
#include <memory>

#include "foundation/KLock.h"
#include "foundation/KString.h"
#include "frontend/BigIntArray32.h"
#include "frontend/BigIntArray64.h"

struct PagedStorageForm {
  using Column = BigIntArray64;
  using Fixed = BigIntArray64Presized;
  static constexpr bool kFileBacked = false;

  // The block's address itself: a loop that holds the view in a local keeps
  // it in a register across calls it cannot see into.
  struct FixedView {
    int* data;
    int get(int64_t index) const { return data[index]; }
    void set(int64_t index, int value) const { data[index] = value; }
  };
  static FixedView view(Fixed& fixed) { return FixedView{fixed.data()}; }

  // A column reads defaultValue until written; elements is the number the
  // caller will use (unused here: pages come on first write).
  static std::unique_ptr<Column> makeColumn(const KString& name, int defaultValue, int64_t elements) {
    (void)elements;
    return std::unique_ptr<Column>(new Column(name, defaultValue));
  }
  static std::unique_ptr<Fixed> makeFixed(const KString& name, int64_t size) {
    return std::unique_ptr<Fixed>(new Fixed(name, size));
  }
  static void setPageLimit(Column&, int) {}
  static void release(const Column&, const char*) {}
  static void release(const Fixed&, const char*) {}

  struct CallLock {
    CallLock() {}  // user-provided: a holder that is never read draws no warning
  };
};

struct FileBackedStorageForm {
  using Column = BigIntArray32;
  using Fixed = BigIntArray32;
  static constexpr bool kFileBacked = true;

  struct FixedView {
    BigIntArray32* array;
    int get(int64_t index) const { return array->get(index); }
    void set(int64_t index, int value) const { array->set(index, value); }
  };
  static FixedView view(Fixed& fixed) { return FixedView{&fixed}; }

  // A file reads 0 where never written, so a column of another default has
  // it written over its elements now (the file then has its final length).
  static std::unique_ptr<Column> makeColumn(const KString& name, int defaultValue, int64_t elements) {
    std::unique_ptr<Column> column(new Column(name, 0));
    if (defaultValue != 0) column->setDefaultValue(elements, defaultValue);
    return column;
  }
  // Grown to its size at once: growing a file gives back all of its
  // array's mapped pages, which an array filled in random order would
  // otherwise do again and again.
  static std::unique_ptr<Fixed> makeFixed(const KString& name, int64_t size) {
    std::unique_ptr<Fixed> fixed(new Fixed(name, 0));
    if (size > 0) {
      fixed->set(size - 1, 0);
      fixed->unmapArray("SIZED");
    }
    return fixed;
  }
  static void setPageLimit(Column& column, int limit) { column.setMappedPageCountLimit(limit); }
  static void release(const BigIntArray32& array, const char* label) { array.unmapArray(label); }

  class CallLock {
   public:
    CallLock() : myHolder(&BigIntArray32::swapLock(), LOCK_PLACE) {}

   private:
    LockHolder myHolder;
  };
};

#endif
