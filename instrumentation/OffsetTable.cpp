/*
 * Keeps the branch and switch offsets found while a pass walks a method's old code, recomputes
 * them through a position map once insertions are placed, and moves live ranges to the new layout.
 * updateAllOffsets reads each old offset from the code buffer and overwrites it in place, so a
 * buffer can go through one table only once. buildPositionMap turns per-byte shifts into the map
 * that updateAllOffsets, patchLocalVariables2 and installRebuiltCode read.
 */
#include "instrumentation/OffsetTable.h"

#include "foundation/KAssert.h"
#include "instrumentation/OpCodes.h"

void OffsetTable::addOffsetToTable(int instructionIndex, int offsetIndex, bool isShort) {
  KASSERT(instructionIndex >= 0);
  KASSERT(offsetIndex > 0);
  myTable.add(Element{instructionIndex, offsetIndex, isShort});
}

bool OffsetTable::record(const unsigned char* code, int length, int pc, int size) {
  int op = code[pc];
  int first = getSize();
  if (isShortBranch(op)) {
    addOffsetToTable(pc, pc + 1, true);
  } else if (op == opcode::GOTO_W || op == opcode::JSR_W) {
    addOffsetToTable(pc, pc + 1, false);
  } else if (op == opcode::TABLESWITCH) {
    // The default offset sits at a; tableswitch keeps low and high at a+4 and a+8 and one offset
    // per entry from a+12. For a switch at pc 5, a is 8 and the entries start at 20.
    int a = switchOperandStart(pc);
    addOffsetToTable(pc, a, false);
    for (int p = a + 12; p < pc + size; p += 4) {
      addOffsetToTable(pc, p, false);
    }
  } else if (op == opcode::LOOKUPSWITCH) {
    int a = switchOperandStart(pc);
    addOffsetToTable(pc, a, false);
    // lookupswitch keeps npairs at a+4 and match-offset pairs from a+8, so the offsets sit at
    // a+12, a+20 and so on.
    for (int p = a + 12; p < pc + size; p += 8) {
      addOffsetToTable(pc, p, false);
    }
  } else {
    return true;
  }
  // The map has one entry per old byte: a target outside the code cannot be
  // moved (and the verifier would refuse the method anyway).
  for (int row = first; row < getSize(); row++) {
    const Element& e = myTable.get(row);
    long long target = (long long)pc + (e.isShort ? readInt2(code + e.offsetIndex) : readInt4(code + e.offsetIndex));
    if (target < 0 || target >= length) {
      return false;
    }
  }
  return true;
}

bool updateAllOffsets(OverflowSet* overflow, const OffsetTable& table, unsigned char* code, const int* map) {
  bool result = true;
  for (int row = 0; row < table.getSize(); row++) {
    int pc = table.getInstructionIndex(row);
    int at = table.getOffsetIndex(row);
    bool isShort = table.isShort(row);
    int oldOffset = isShort ? readInt2(code + at) : readInt4(code + at);
    // Both ends of the branch go through the map. A branch at 10 to 30 with 3 bytes moving old
    // bytes 11 onwards gets 33 - 10 = 23; record kept every target inside the map.
    int newOffset = map[pc + oldOffset] - map[pc];
    if (newOffset == oldOffset) {
      continue;
    }
    if (!isShort) {
      writeInt4(code + at, newOffset);
    } else if (newOffset >= -32768 && newOffset <= 32767) {
      writeInt2(code + at, newOffset);
    } else if (overflow == nullptr) {
      return false;
    } else {
      overflow->push_back(pc);
      result = false;
    }
  }
  return result;
}

void patchLocalVariables1(const KVector<LocalVariable*>& rows, int delta) {
  for (int i = 0; i < rows.size(); i++) {
    LocalVariable* variable = rows.get(i);
    KASSERT_TEXT(variable, "variable");
    if (variable->getStartPc() == 0) {
      variable->setLength(variable->getLength() + delta);
    } else {
      variable->setStartPc(variable->getStartPc() + delta);
    }
  }
}

void patchLocalVariables2(const KVector<LocalVariable*>& rows, const int* map, int oldLength, int newLength) {
  for (int i = 0; i < rows.size(); i++) {
    LocalVariable* variable = rows.get(i);
    KASSERT_TEXT(variable, "variable");
    int s = variable->getStartPc();
    int e = s + variable->getLength();
    // Rows the file gave outside the code are not moved (the map has no
    // entry for them).
    if (s >= oldLength || e > oldLength) {
      continue;
    }
    int newStart = map[s];
    variable->setStartPc(newStart);
    // The map has no entry for oldLength, so a range that reaches the end of the code ends at
    // newLength.
    variable->setLength(e == oldLength ? newLength - newStart : map[e] - newStart);
  }
}

void installRebuiltCode(CodeAttribute* code, const unsigned char* newCode, int newLength, const int* map,
                        int oldLength) {
  code->setCode(newCode, newLength);
  code->shiftExceptionTableAndLineNumbers(map, oldLength);
  if (LocalVariableTableAttribute* table = code->getLocalVariableTable()) {
    patchLocalVariables2(table->getLocalVariables(), map, oldLength, newLength);
  }
  if (LocalVariableTypeTableAttribute* table = code->getLocalVariableTypeTable()) {
    patchLocalVariables2(table->getLocalVariables(), map, oldLength, newLength);
  }
}

void buildPositionMap(const int* shiftAt, int oldLength, int* op_map) {
  int shift = 0;
  for (int i = 0; i < oldLength; i++) {
    // For example, shiftAt {0,0,3,0} gives the map {0,1,5,6}.
    shift += shiftAt[i];
    op_map[i] = i + shift;
  }
}
