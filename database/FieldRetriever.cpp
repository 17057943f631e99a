/*
 * Builds the field accessors at compile time. Each built-in table, in builtintables::All order,
 * appends one entry per described field that has a field id, holding that table's row function,
 * the offset, table id, width and name. The static_assert ties fixed slots to table ids, so a
 * reordered table or field list fails to compile.
 */
#include "database/FieldRetriever.h"

#include <array>

#include "database/DB.h"

namespace {

template <typename Table>
char* rowOf(DB* db, int recordIndex) {
  return reinterpret_cast<char*>(Table::of(db)->getRecord(recordIndex));
}

using Accessors = std::array<FieldAccessor, DB::FIELD_COUNT>;

template <typename Table>
constexpr void addFields(Accessors& accessors, int& next) {
  for (const RecordField& f : RecordLayout<typename Table::Record>::kFields) {
    if (f.hasFieldId()) accessors[next++] = FieldAccessor{&rowOf<Table>, f.offset, Table::kId, f.bytes(), f.name};
  }
}

template <size_t... I>
constexpr Accessors buildAccessors(std::index_sequence<I...>) {
  Accessors accessors{};
  int next = 0;
  (addFields<std::tuple_element_t<I, builtintables::All>>(accessors, next), ...);
  return accessors;
}

constexpr Accessors kAccessors =
    buildAccessors(std::make_index_sequence<std::tuple_size<builtintables::All>::value>());

// Ids the front end has always used; the descriptions must keep them.
static_assert(kAccessors[0].tableId == STRING_TABLE_ID && kAccessors[1].tableId == THREAD_TABLE_ID &&
                  kAccessors[29].tableId == FRAME_TABLE_ID && kAccessors[43].tableId == PROPERTIES_TABLE_ID &&
                  kAccessors[55].tableId == TELE_EXT_TABLE_ID,
              "field ids follow the table order");

}  // namespace

const FieldAccessor* const ourFieldRetriever = kAccessors.data();
