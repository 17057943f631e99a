#ifndef CVP_INSTRUMENTATION_OFFSETTABLE_H
#define CVP_INSTRUMENTATION_OFFSETTABLE_H

// What every pass that inserts code into a method shares: the position map
// (entry i: the new position of old byte i), the list of branch and switch
// offsets found while walking, their recomputation through the map, and the
// moving of the local-variable tables' live ranges.
//
// How insertions move the map: a block placed before the instruction at p
// moves every later entry (p + 1 onwards) but not p itself, so jumps to p
// land on the block and run it; a block placed after an instruction of
// length k at p moves the entries from p + k onwards.

#include <vector>

#include "classfile/CodeAttribute.h"
#include "foundation/KVector.h"

// Old positions of the two-byte branches whose new offset no longer fits.
typedef std::vector<int> OverflowSet;

class OffsetTable {
 public:
  struct Element {
    int instructionIndex;  // the branch or switch opcode; offsets count from it
    int offsetIndex;       // the offset operand
    bool isShort;          // two bytes, else four
  };

  OffsetTable() : myTable(10) {}
  void addOffsetToTable(int instructionIndex, int offsetIndex, bool isShort);
  int getSize() const { return myTable.size(); }
  int getInstructionIndex(int row) const { return myTable.get(row).instructionIndex; }
  int getOffsetIndex(int row) const { return myTable.get(row).offsetIndex; }
  bool isShort(int row) const { return myTable.get(row).isShort; }

  // Records the offsets of the instruction at pc (a branch or a switch; any
  // other instruction adds nothing). size is its length from
  // instructionLength. False when a target lies outside the code.
  bool record(const unsigned char* code, int length, int pc, int size);

 private:
  KVector<Element> myTable;
};

// Rewrites every recorded offset of code (the pass's copy of the old code)
// for the layout given by map (oldLength entries). A short offset that does
// not fit: without a set, false at once; with one, its branch's position is
// added and the rest are still rewritten. True when all fitted.
bool updateAllOffsets(OverflowSet* overflow, const OffsetTable& table, unsigned char* code, const int* map);

// Live ranges after code of delta bytes was put in front of the whole code:
// a row starting at 0 stays at 0 and covers the new code too.
void patchLocalVariables1(const KVector<LocalVariable*>& rows, int delta);
// Live ranges after insertions inside the code (map of oldLength entries).
void patchLocalVariables2(const KVector<LocalVariable*>& rows, const int* map, int oldLength, int newLength);

// Installs a rebuilt body and moves everything that names code positions
// (exception table, line numbers, both local-variable tables) through map.
void installRebuiltCode(CodeAttribute* code, const unsigned char* newCode, int newLength, const int* map,
                        int oldLength);

// The map for a set of insertions, built in one pass: shiftAt[q] holds the
// number of bytes inserted so that old byte q and all after it move; the
// result is map[i] = i + the sum of shiftAt[0..i].
void buildPositionMap(const int* shiftAt, int oldLength, int* op_map);

#endif
