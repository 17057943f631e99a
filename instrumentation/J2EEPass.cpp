#include "instrumentation/J2EEPass.h"

#include <cstring>
#include <vector>

#include "classfile/FrameSimulator.h"
#include "classfile/J2EEHelper.h"
#include "classfile/StackMapFrames.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "instrumentation/J2EECodeTemplates.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/OpCodes.h"

namespace {

// The parser writes version 50 as 49: from 50 on here the VM verifies by
// frames only, below it infers types and ignores any table.
const int FIRST_FRAME_VERIFIED_VERSION = 50;

// The largest body that still leaves room for the entry block below 65536.
const int MAX_BODY_LENGTH = 65536 - SQL_ENTRY_CODE_LENGTH;
// Operand stack each of the two kinds of block adds to the method's own.
const int kBlockStack = 3;

bool reject(KString* op_reason, const char* reason) {
  *op_reason = reason;
  return false;
}

void remapType(VerificationType& type, const int* map, int oldLength, int shift) {
  if (type.myTag == VerificationType::UNINITIALIZED && type.myValue >= 0 && type.myValue < oldLength) {
    type.myValue = map[type.myValue] + shift;
  }
}

// A frame taken at an old position, moved to newOffset in the new code.
StackMapFrame movedFrame(const StackMapFrame& frame, int newOffset, const int* map, int oldLength, int shift) {
  StackMapFrame moved = frame;
  moved.myOffset = newOffset;
  for (VerificationType& type : moved.myLocals) remapType(type, map, oldLength, shift);
  for (VerificationType& type : moved.myStack) remapType(type, map, oldLength, shift);
  return moved;
}

}  // namespace

bool instrumentMethodForJ2EE(ClassFile* classFile, MethodInfo* method, int type, const J2EECallbackRefs& refs,
                             int j2eeMethodType, KString* op_reason) {
  KASSERT_TEXT(method, "method");
  KASSERT(op_reason);
  KASSERT_TEXT(refs.sqlEntry1 >= 0, "sqlEntry1Index >= 0");
  KASSERT_TEXT(refs.sqlExit1 >= 0, "sqlExit1Index >= 0");
  KASSERT_TEXT(refs.sqlEntry2 >= 0, "sqlEntry2Index >= 0");
  KASSERT_TEXT(refs.sqlExit2 >= 0, "sqlExit2Index >= 0");
  KASSERT_TEXT(refs.sqlEntry3 >= 0, "sqlEntry3Index >= 0");
  KASSERT_TEXT(refs.sqlExit3 >= 0, "sqlExit3Index >= 0");
  CodeAttribute* codeAttribute = method->getCodeAttribute();
  KASSERT_TEXT(codeAttribute, "codeAttribute");

  int entryRef;
  int exitRef;
  bool savesArgument;
  switch (type) {
    case J2EEHelper::J2EE_INSTRUMENTATION_TYPE_1:
      entryRef = refs.sqlEntry1, exitRef = refs.sqlExit1, savesArgument = true;
      break;
    case J2EEHelper::J2EE_INSTRUMENTATION_TYPE_2:
    case J2EEHelper::J2EE_INSTRUMENTATION_TYPE_4:
      entryRef = refs.sqlEntry2, exitRef = refs.sqlExit2, savesArgument = false;
      break;
    case J2EEHelper::J2EE_INSTRUMENTATION_TYPE_3:
      entryRef = refs.sqlEntry3, exitRef = refs.sqlExit3, savesArgument = true;
      break;
    case J2EEHelper::J2EE_INSTRUMENTATION_TYPE_5:
      entryRef = refs.servletEntry, exitRef = refs.servletExit, savesArgument = true;
      break;
    default:
      Logger::error(KString("unexpected j2ee instrumentation type ") + KString(type), CVP_FILE_NAME, __LINE__);
  }
  if (method->isStatic()) {
    return reject(op_reason, "a static method has no receiver to ask about");
  }

  const int L = codeAttribute->getCodeLength();
  std::vector<unsigned char> code(codeAttribute->getCode(), codeAttribute->getCode() + L);
  const unsigned char* c = code.data();

  // The walk: offsets to repair, and every return as an insertion point.
  OffsetTable table;
  std::vector<int> returns;
  returns.reserve(10);
  for (int pc = 0; pc < L;) {
    const int size = instructionLength(c, L, pc);
    if (size < 0) {
      return reject(op_reason, "undefined opcode or truncated instruction");
    }
    if (!table.record(c, L, pc, size)) {
      return reject(op_reason, "branch target outside the code");
    }
    if (isReturnInstruction(c[pc])) {
      // Type 1 hands the returned object to its callback, so it is meant for
      // methods returning a reference; anything else here is refused.
      if (type == J2EEHelper::J2EE_INSTRUMENTATION_TYPE_1 && c[pc] != opcode::ARETURN) {
        return reject(op_reason, "a type 1 method with a return other than areturn");
      }
      returns.push_back(pc);
    }
    pc += size;
  }

  const int blockLength = SQL_RETURN_2_CODE_LENGTH;
  std::vector<int> shiftAt((size_t)L + 1, 0);
  for (int pc : returns) {
    shiftAt[(size_t)pc + 1] += blockLength;  // in front: the map entry keeps pointing at the block
  }
  std::vector<int> map((size_t)L);
  buildPositionMap(shiftAt.data(), L, map.data());
  const int N = L + blockLength * (int)returns.size();
  if (N >= MAX_BODY_LENGTH) {
    return reject(op_reason, "the resulting bytecode is too long");
  }
  if (!updateAllOffsets(nullptr, table, code.data(), map.data())) {
    return reject(op_reason, "a short branch would no longer reach its target");
  }

  const int E = SQL_ENTRY_CODE_LENGTH;
  const int argumentLocal = savesArgument ? codeAttribute->getMaxLocals() : -1;
  if (savesArgument && !CodeAttribute::fitsLimit((long long)argumentLocal + 2)) {
    return reject(op_reason, "no local slot left");
  }
  if (!CodeAttribute::fitsLimit((long long)codeAttribute->getMaxStack() + 2 * kBlockStack)) {
    return reject(op_reason, "the callbacks would take the operand stack past 65535");
  }

  // Frames of the edited method: the old ones moved, plus one at each
  // ifeq target, all with the argument local.
  std::vector<StackMapFrame> frames;
  if (classFile->getMajorVersion() >= FIRST_FRAME_VERIFIED_VERSION) {
    KString error;
    if (!StackMapFrames::decodeMethod(*classFile, *method, frames, &error)) {
      return reject(op_reason, "unreadable StackMapTable");
    }
    std::vector<StackMapFrame> added;
    added.reserve(returns.size() + 1);
    {
      FrameSimulator simulator(*classFile, *method, frames);
      StackMapFrame frame;
      if (!simulator.frameAt(0, frame)) {
        return reject(op_reason, "no frame at the start");
      }
      added.push_back(movedFrame(frame, E, map.data(), L, E));
      for (int pc : returns) {
        if (!simulator.frameAt(pc, frame)) {
          return reject(op_reason, "no frame at a return");
        }
        added.push_back(movedFrame(frame, map[pc] + E + blockLength, map.data(), L, E));
      }
    }
    if (!StackMapFrames::remapFrames(frames, map.data(), L)) {
      return reject(op_reason, "a frame outside the code");
    }
    StackMapFrames::shiftFrames(frames, E);
    for (const StackMapFrame& frame : added) {
      StackMapFrames::insertFrame(frames, frame);
    }
    if (savesArgument) {
      // Argument 1's type as the method's initial frame names it.
      StackMapFrame initial;
      StackMapFrames::initialFrame(*classFile, *method, initial);
      if (initial.myLocals.size() < 2 || initial.myLocals[1].myTag != VerificationType::OBJECT) {
        return reject(op_reason, "argument 1 is not an object");
      }
      if (!StackMapFrames::addLocal(frames, argumentLocal, initial.myLocals[1])) {
        return reject(op_reason, "the argument local is taken in a frame");
      }
    }
  }

  std::vector<unsigned char> body((size_t)E + N, 0);
  unsigned char* b = body.data() + E;
  for (int i = 0; i < L; i++) {
    b[map[i]] = c[i];
  }
  for (int pc : returns) {
    const int at = map[pc];
    const int before = generateJ2EECodeBefore(6 + type, exitRef, j2eeMethodType, b, at, refs.isJ2EEClass,
                                              argumentLocal);
    b[at + before] = c[pc];
  }
  generateSQLEntryCode(entryRef, j2eeMethodType, body.data(), 0, type, refs.isJ2EEClass, argumentLocal);

  // Frames first: the only step that can still fail, and a failed install
  // leaves the method as it was.
  if (classFile->getMajorVersion() >= FIRST_FRAME_VERIFIED_VERSION) {
    if (!StackMapFrames::installFrames(*classFile, *method, frames)) {
      return reject(op_reason, "frames cannot be encoded");
    }
  } else {
    codeAttribute->removeStackMapTable();
  }
  installRebuiltCode(codeAttribute, b, N, map.data(), L);
  codeAttribute->incMaxStackCount(kBlockStack);
  codeAttribute->setCode(body.data(), E + N);
  codeAttribute->shiftExceptionTableAndLineNumbers(E);
  if (LocalVariableTableAttribute* rows = codeAttribute->getLocalVariableTable()) {
    patchLocalVariables1(rows->getLocalVariables(), E);
  }
  if (LocalVariableTypeTableAttribute* rows = codeAttribute->getLocalVariableTypeTable()) {
    patchLocalVariables1(rows->getLocalVariables(), E);
  }
  codeAttribute->incMaxStackCount(kBlockStack);
  if (savesArgument) {
    codeAttribute->addLocalVariableToTable();
  }
  return true;
}
