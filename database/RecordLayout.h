#ifndef CVP_DATABASE_RECORDLAYOUT_H
#define CVP_DATABASE_RECORDLAYOUT_H

// The description of a built-in record, written once per record type in
// DBRecords.h and read by everything that has to know a record's fields:
// table writing (which fields, in which order, how wide), the field ids of
// ourFieldRetriever (FieldRetriever.cpp) and the string collector
// (StringPool.cpp), which must keep alive every text a field still names.
// A field missing from one of those lists used to free texts still in use;
// with one description there is no second list to forget.
//
// RecordLayout<R> is specialised for every record:
//   kFields      the fields after the stamp, in serialised order, each made
//                by CVP_RECORD_FIELD from the struct member itself, so its
//                offset and width cannot disagree with the struct;
//   kSerialised  false for a record that has no byte form (the object
//                enumerator's tags): writing its table gives an empty table.
// checkLayout<R>() tells at compile time whether the fields cover the whole
// struct in member order, so a member added to a struct without being
// described breaks the build. (A 4-byte member hidden in the padding before
// an 8-byte one is the one case it cannot see.)

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

enum class FieldKind : unsigned char {
  kInt,         // int, 4 bytes
  kLong,        // int64_t, 8 bytes
  kText,        // char*: the "string" body, written as a length-prefixed text
  kIntColumns,  // int[count]: plain ints without field ids (telemetry columns)
};

// Whether, and when, the string collector keeps the text a field names.
enum class StringUse : unsigned char {
  kNone,
  kWhilePresent,    // while the row has a stamp (deleted rows too)
  kWhileAllocated,  // in every row of an allocated chunk, stamped or not
};

struct RecordField {
  const char* name;
  int offset;  // from the start of the record; the stamp is at 0
  FieldKind kind;
  int count;  // ints of a kIntColumns field, else 1
  StringUse strings;

  constexpr int bytes() const {
    return kind == FieldKind::kInt ? 4 : kind == FieldKind::kLong ? 8 : kind == FieldKind::kText ? (int)sizeof(char*) : 4 * count;
  }
  constexpr int alignment() const {
    return kind == FieldKind::kLong ? (int)alignof(int64_t) : kind == FieldKind::kText ? (int)alignof(char*) : (int)alignof(int);
  }
  // Scalars are reachable by field id; column blocks are not.
  constexpr bool hasFieldId() const { return kind != FieldKind::kIntColumns; }
  constexpr bool holdsStringId() const { return strings != StringUse::kNone; }
};

template <typename R>
struct RecordLayout;  // specialised per record type in DBRecords.h

namespace recordlayout {

template <typename F>
struct KindOf;
template <>
struct KindOf<int> {
  static constexpr FieldKind kKind = FieldKind::kInt;
  static constexpr int kCount = 1;
};
template <>
struct KindOf<int64_t> {
  static constexpr FieldKind kKind = FieldKind::kLong;
  static constexpr int kCount = 1;
};
template <>
struct KindOf<char*> {
  static constexpr FieldKind kKind = FieldKind::kText;
  static constexpr int kCount = 1;
};
template <size_t N>
struct KindOf<int[N]> {
  static constexpr FieldKind kKind = FieldKind::kIntColumns;
  static constexpr int kCount = (int)N;
};

template <typename... F>
constexpr std::array<RecordField, sizeof...(F)> fields(F... f) {
  return {{f...}};
}

constexpr int roundUp(int n, int to) { return (n + to - 1) / to * to; }

constexpr bool endsWith(const char* text, const char* suffix) {
  int n = 0, m = 0;
  while (text[n] != '\0') n++;
  while (suffix[m] != '\0') m++;
  if (m > n) return false;
  for (int i = 0; i < m; i++) {
    if (text[n - m + i] != suffix[i]) return false;
  }
  return true;
}

// The fields follow the stamp in member order with nothing undescribed
// between or after them, and a member named ...Sid is a string id.
template <typename R>
constexpr bool checkLayout() {
  int end = (int)sizeof(int);  // the stamp
  int alignment = (int)alignof(int);
  for (const RecordField& f : RecordLayout<R>::kFields) {
    if (f.offset != roundUp(end, f.alignment())) return false;
    if (endsWith(f.name, "Sid") && !f.holdsStringId()) return false;
    if (f.holdsStringId() && f.kind != FieldKind::kInt) return false;
    end = f.offset + f.bytes();
    if (f.alignment() > alignment) alignment = f.alignment();
  }
  return offsetof(R, stamp) == 0 && (int)sizeof(R) == roundUp(end, alignment);
}

// Calls visit(std::integral_constant<size_t, i>) for every field i, so the
// visitor can read RecordLayout<R>::kFields[i] as a constant: walks over a
// description compile to the same code as member-by-member statements.
template <typename R, typename Visit, size_t... I>
inline void forEachFieldIndex(Visit&& visit, std::index_sequence<I...>) {
  (visit(std::integral_constant<size_t, I>()), ...);
}
template <typename R, typename Visit>
inline void forEachFieldIndex(Visit&& visit) {
  forEachFieldIndex<R>(visit, std::make_index_sequence<RecordLayout<R>::kFields.size()>());
}

template <typename T>
inline const T& at(const void* record, int offset) {
  return *reinterpret_cast<const T*>(static_cast<const char*>(record) + offset);
}

}  // namespace recordlayout

// Writes the fields of record after its stamp to w (an AbstractWriter,
// ClaimedBytes or a byte counter): ints and longs as the writer encodes
// them, the text as a length-prefixed string, columns as ints.
template <typename R, typename W>
inline void writeRecordFields(const R& record, W& w) {
  recordlayout::forEachFieldIndex<R>([&](auto i) {
    constexpr RecordField f = RecordLayout<R>::kFields[decltype(i)::value];
    if constexpr (f.kind == FieldKind::kInt) {
      w.writeInt(recordlayout::at<int>(&record, f.offset));
    } else if constexpr (f.kind == FieldKind::kLong) {
      w.writeLong(recordlayout::at<int64_t>(&record, f.offset));
    } else if constexpr (f.kind == FieldKind::kText) {
      w.writeString(recordlayout::at<char*>(&record, f.offset));
    } else {
      const int* columns = &recordlayout::at<int>(&record, f.offset);
      for (int c = 0; c < f.count; c++) w.writeInt(columns[c]);
    }
  });
}

// Calls keep(id) with every string id record names that the collector must
// keep: the kWhilePresent fields only when the row has a stamp.
template <typename R, typename Keep>
inline void forEachKeptStringId(const R& record, Keep&& keep) {
  recordlayout::forEachFieldIndex<R>([&](auto i) {
    constexpr RecordField f = RecordLayout<R>::kFields[decltype(i)::value];
    if constexpr (f.strings == StringUse::kWhileAllocated) {
      keep(recordlayout::at<int>(&record, f.offset));
    } else if constexpr (f.strings == StringUse::kWhilePresent) {
      if (record.stamp != 0) keep(recordlayout::at<int>(&record, f.offset));
    }
  });
}

template <typename R>
constexpr bool hasStringIds() {
  for (const RecordField& f : RecordLayout<R>::kFields) {
    if (f.holdsStringId()) return true;
  }
  return false;
}

// Bytes of every serialised row (row id, stamp, fields), or 0 when rows
// differ in length (a text).
template <typename R>
constexpr int fixedRowBytes() {
  int bytes = 8;
  for (const RecordField& f : RecordLayout<R>::kFields) {
    if (f.kind == FieldKind::kText) return 0;
    bytes += f.bytes();
  }
  return bytes;
}

// A description entry for member `field` of the record type R in scope
// (each specialisation of RecordLayout declares `using R = ...`).
#define CVP_RECORD_FIELD(field, strings)                                                       \
  RecordField {                                                                                \
    #field, (int)offsetof(R, field), recordlayout::KindOf<decltype(R::field)>::kKind,          \
        recordlayout::KindOf<decltype(R::field)>::kCount, strings                              \
  }

#endif
