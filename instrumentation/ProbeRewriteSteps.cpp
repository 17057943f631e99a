/*
 * Works out what a probe rewrite needs from a method's code and prepares it. It finds which local
 * slots the code overwrites and where each parameter lives. It decides which parameters must be
 * copied at entry so that the return and exception callbacks still see their entry values. It also
 * builds a new code array with room in front of every return. fillParamIndices marks the
 * parameters that need a copy with -1, and insertSaveOnExitParamsCode must run after it to emit
 * those copies and record their slots. instrumentOnReturn builds the spread-out code together with
 * its position map.
 */
#include "instrumentation/ProbeRewriteSteps.h"

#include <algorithm>

#include "instrumentation/OffsetTable.h"
#include "instrumentation/OpCodes.h"
#include "instrumentation/ProbeSignatures.h"
#include "instrumentation/ProbeValueCode.h"

namespace {

const int CODE_LIMIT = 65536;
const int FIRST_SHORT_STORE = 59;  // istore_0
const int LAST_SHORT_STORE = 78;   // astore_3
const int LSTORE = 55;
const int DSTORE = 57;

// Short store opcodes come in runs of four per type: istore, lstore, fstore, dstore, astore. Run 1
// is long and run 3 is double. Example: 63 is lstore_0, and (63-59)/4 = 1.
bool isLongOrDoubleStore(int op) {
  if (op == LSTORE || op == DSTORE) {
    return true;
  }
  if (op >= FIRST_SHORT_STORE && op <= LAST_SHORT_STORE) {
    int kind = (op - FIRST_SHORT_STORE) / 4;
    return kind == 1 || kind == 3;
  }
  return false;
}

void addOnce(KVector<int>* list, int value) {
  if (list->find(value) < 0) {
    list->add(value);
  }
}

}  // namespace

// Marks which of count parameters a callback reads. myIndex counts from 1, so Param 2 sets
// read[1], and an index outside 1..count is ignored. A Params entry reads every parameter, so the
// scan stops there. A null list reads none.
std::vector<bool> readParameters(const KVector<CallbackParameter>* list, int count) {
  std::vector<bool> read((size_t)count, false);
  if (list == nullptr) {
    return read;
  }
  for (int i = 0; i < list->size(); i++) {
    const CallbackParameter& parameter = list->get(i);
    if (parameter.myKind == Params) {
      std::fill(read.begin(), read.end(), true);
      break;
    }
    if (parameter.myKind == Param && parameter.myIndex >= 1 && parameter.myIndex <= count) {
      read[(size_t)parameter.myIndex - 1] = true;
    }
  }
  return read;
}

// Collects every local slot written by a store or by iinc, in plain, short or wide form. It
// returns false when an instruction's length cannot be found, and op_indices then holds only the
// slots seen before that instruction.
bool fillModifiedVariableIndices(const CodeAttribute* codeAttribute, KVector<int>* op_indices) {
  const unsigned char* c = codeAttribute->getCode();
  const int length = codeAttribute->getCodeLength();
  for (int pc = 0; pc < length;) {
    int size = instructionLength(c, length, pc);
    if (size < 1) {
      return false;
    }
    int op = c[pc];
    int index = -1;
    bool twoSlots = false;
    if ((op >= opcode::ISTORE && op <= opcode::ASTORE) || op == opcode::IINC) {
      index = c[pc + 1];
      twoSlots = isLongOrDoubleStore(op);
    } else if (op >= FIRST_SHORT_STORE && op <= LAST_SHORT_STORE) {
      // Short forms carry the slot in the opcode: 63 (lstore_0) gives (63-59)%4 = 0.
      index = (op - FIRST_SHORT_STORE) % 4;
      twoSlots = isLongOrDoubleStore(op);
    } else if (op == opcode::WIDE) {
      int inner = c[pc + 1];
      if ((inner >= opcode::ISTORE && inner <= opcode::ASTORE) || inner == opcode::IINC) {
        index = readUInt2(c + pc + 2);
        twoSlots = isLongOrDoubleStore(inner);
      }
    }
    if (index >= 0) {
      addOnce(op_indices, index);
      if (twoSlots) {
        addOnce(op_indices, index + 1);  // the second half is overwritten too
      }
    }
    pc += size;
  }
  return true;
}

void fillParamIndices(const CodeAttribute* codeAttribute, const ProbeDescriptor* probeDescriptor, bool isStatic,
                      const KVectorSafe<KString>& paramTypes, KVector<int>* paramIndices,
                      KVector<int>* onExitParamIndices) {
  // Slot 0 holds this in an instance method, and a long or double takes two slots, so a static
  // (JI) method gets slots 0 and 2.
  int local = isStatic ? 0 : 1;
  for (int i = 0; i < paramTypes.size(); i++) {
    paramIndices->add(local);
    // onExitParamIndices starts as the parameters' own slots. An entry set to -1 below marks a
    // parameter that needs an entry copy.
    onExitParamIndices->add(local);
    local += isLongOrDouble(paramTypes.get(i)) ? 2 : 1;
  }
  // With no return or exception parameters, no copy can be needed, so the code is not walked.
  if (probeDescriptor->myOnReturnParameters == nullptr && probeDescriptor->myOnExceptionParameters == nullptr) {
    return;
  }
  std::vector<bool> read = readParameters(probeDescriptor->myOnReturnParameters, paramTypes.size());
  std::vector<bool> readByException = readParameters(probeDescriptor->myOnExceptionParameters, paramTypes.size());
  bool any = false;
  for (size_t i = 0; i < read.size(); i++) {
    read[i] = read[i] || readByException[i];
    any = any || read[i];
  }
  if (!any) {
    return;
  }
  KVector<int> stored(8);
  bool walked = fillModifiedVariableIndices(codeAttribute, &stored);
  for (int i = 0; i < paramTypes.size(); i++) {
    // Code that cannot be walked: every read parameter gets its copy.
    if (read[(size_t)i] && (!walked || stored.find(paramIndices->get(i)) >= 0 ||
                            (isLongOrDouble(paramTypes.get(i)) && stored.find(paramIndices->get(i) + 1) >= 0))) {
      // -1 asks insertSaveOnExitParamsCode for a copy. A parameter that neither callback reads
      // keeps its own slot even when the code overwrites it.
      onExitParamIndices->set(i, -1, 0);
    }
  }
}

// Must follow fillParamIndices and be emitted where the method starts, before the body can
// overwrite a parameter. Each -1 entry gets a new local, filled from the parameter's slot, and
// that local replaces the -1.
void insertSaveOnExitParamsCode(ClassFile* classFile, ByteCodeGenerator& generator, CodeAttribute* codeAttribute,
                                const KVectorSafe<KString>& paramTypes, const KVector<int>& paramIndices,
                                KVector<int>* onExitParamIndices) {
  (void)classFile;
  for (int i = 0; i < paramTypes.size(); i++) {
    if (onExitParamIndices->get(i) != -1) {
      continue;
    }
    int copy = codeAttribute->addLocalVariableToTable();
    generateVariableLoad(generator, paramTypes.get(i), paramIndices.get(i));
    generateVariableStore(generator, paramTypes.get(i), copy);
    onExitParamIndices->set(i, copy, 0);
  }
}

// Finds every return, plans blockLength bytes in front of each, and rewrites all branch offsets
// through the position map. op_result->code then holds the old code spread out, with the blocks
// left zero for the caller to fill. Returns false when an instruction cannot be read, offsets
// cannot be recorded or updated, or the result plus extraLength would reach 65536. Example: two
// returns with blockLength 5 in 10 bytes of code give 20 bytes.
bool instrumentOnReturn(const unsigned char* code, int length, int blockLength, int extraLength,
                        ReturnInsertion* op_result) {
  OffsetTable offsets;
  std::vector<int>& returns = op_result->returns;
  returns.clear();
  for (int pc = 0; pc < length;) {
    int size = instructionLength(code, length, pc);
    if (size < 1 || !offsets.record(code, length, pc, size)) {
      return false;
    }
    if (isReturnInstruction(code[pc])) {
      returns.push_back(pc);
    }
    pc += size;
  }
  std::vector<int> shiftAt((size_t)length + 1, 0);
  for (int pc : returns) {
    shiftAt[(size_t)pc + 1] += blockLength;  // the return's own entry keeps pointing at its block
  }
  op_result->map.assign((size_t)length, 0);
  buildPositionMap(shiftAt.data(), length, op_result->map.data());
  const long long newLength = (long long)length + (long long)blockLength * (long long)returns.size();
  // extraLength is the room the caller still needs for code it adds elsewhere, so it counts
  // against the same limit.
  if (newLength >= (long long)CODE_LIMIT - extraLength) {
    return false;
  }
  // The input code is const, so offsets are rewritten in a copy, and the copy is what gets spread
  // out.
  std::vector<unsigned char> copy(code, code + length);
  if (!updateAllOffsets(nullptr, offsets, copy.data(), op_result->map.data())) {
    return false;
  }
  op_result->code.assign((size_t)newLength, 0);
  for (int i = 0; i < length; i++) {
    op_result->code[(size_t)op_result->map[(size_t)i]] = copy[(size_t)i];
  }
  for (int pc : returns) {
    // The block's room is in front; the return instruction follows it.
    op_result->code[(size_t)op_result->map[(size_t)pc] + blockLength] = copy[(size_t)pc];
    // The copy loop put the return at its mapped position, which is the block's start. That byte
    // belongs to the block and is cleared.
    op_result->code[(size_t)op_result->map[(size_t)pc]] = 0;
  }
  return true;
}
