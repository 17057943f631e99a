#include "instrumentation/TracingAllocationPass.h"

#include <cstring>
#include <vector>

#include "engines/AllocatingCalls.h"
#include "foundation/DebugSwitches.h"
#include "foundation/KAssert.h"
#include "foundation/Logger.h"
#include "instrumentation/MethodFrames.h"
#include "instrumentation/OpCodes.h"

namespace {

struct Point {
  int type;     // InstructionType; kTypeNone once dropped
  int oldPos;   // the instruction the block belongs to
  int length;   // that instruction's length
  int partner;  // a constructor call's point: the point of its new (or -1)
  bool copy;    // a clone() answer that an override may have made: cvpInitCopy
  bool superCopy = false;  // super.clone() naming a class, not Object: cvpInitSuperCopy
};

// An allocation still waiting for its <init> call in the walk.
enum PendingKind {
  kPendingDup = 0,      // new, dup: the program's dup leaves the reference
  kPendingNoDup = 1,    // new without dup: the pass inserts one
  kPendingNoCallback = 2,
};

struct Pending {
  int kind;
  int point;       // kPendingNoDup: its NEW_WITHOUT_DUP point
  int classIndex;  // the new's Class entry
};

const char* classNameAt(const ConstantPool& pool, int index) {
  const ConstantClassInfo* type = ConstantClassInfo::at(pool, index);
  return type != nullptr ? type->getName(pool).c_str() : nullptr;
}

// The constructor call that completes the pending new: an invokespecial of
// <init> on the new's own class. A super or this constructor call, or one
// of another class, completes nothing.
bool completesPending(const ConstantPool& pool, int methodRefIndex, const Pending& pending) {
  if (methodRefIndex <= 0 || methodRefIndex >= pool.size()) {
    return false;
  }
  const ConstantPoolInfo* entry = pool.get(methodRefIndex);
  if (entry == nullptr || entry->getTag() != ConstantMethodRefInfo::TAG) {
    return false;
  }
  const ConstantMemberRefInfo* ref = static_cast<const ConstantMemberRefInfo*>(entry);
  const char* name = ref->getMethodName(pool);
  const char* owner = ref->getClassSignature(pool);
  const char* created = classNameAt(pool, pending.classIndex);
  return name != nullptr && strcmp(name, "<init>") == 0 && owner != nullptr && created != nullptr &&
         strcmp(owner, created) == 0;
}

// A call whose answer may be a new object that compiled code makes without
// bytecode of the callee's (AllocatingCalls.h): reported where it returns.
AllocatingCalls::Answer answerOf(const ConstantPool& pool, int methodRefIndex, int op) {
  if (methodRefIndex <= 0 || methodRefIndex >= pool.size()) {
    return AllocatingCalls::Answer::kNothing;
  }
  const ConstantPoolInfo* entry = pool.get(methodRefIndex);
  if (entry == nullptr ||
      (entry->getTag() != ConstantMethodRefInfo::TAG && entry->getTag() != ConstantInterfaceMethodRefInfo::TAG)) {
    return AllocatingCalls::Answer::kNothing;
  }
  const ConstantMemberRefInfo* ref = static_cast<const ConstantMemberRefInfo*>(entry);
  const AllocatingCalls::CallKind kind = op == opcode::INVOKESTATIC    ? AllocatingCalls::CallKind::kStatic
                                         : op == opcode::INVOKESPECIAL ? AllocatingCalls::CallKind::kSpecial
                                                                       : AllocatingCalls::CallKind::kVirtual;
  return AllocatingCalls::answerOf(ref->getClassSignature(pool), ref->getMethodName(pool),
                                   ref->getMethodSignature(pool), kind);
}

// The point of an allocating call, if it answers something to report.
void addCallPoint(std::vector<Point>& points, AllocatingCalls::Answer answer, const CallbackRefs& refs, int pc,
                  int size) {
  const bool copy = answer == AllocatingCalls::Answer::kNewUnlessOverridden;
  const bool superCopy = answer == AllocatingCalls::Answer::kNewUnlessSuperOverrides;
  if (answer != AllocatingCalls::Answer::kNothing && (!copy || refs.initCopy > 0) &&
      (!superCopy || refs.initSuperCopy > 0)) {
    points.push_back(Point{kTypeNewArray, pc, size, -1, copy, superCopy});
  }
}

PassResult reject(KString* op_reason, const KString& reason) {
  if (op_reason != nullptr) {
    *op_reason = reason;
  }
  return PassResult::kRejected;
}

}  // namespace

PassResult instrumentMethodForTracingAllocation(int methodId, ClassFile* classFile, MethodInfo* method,
                                                const CallbackRefs& refs, bool alloc, bool tracing,
                                                OverflowSet* overflow, KString* op_reason) {
  KASSERT_TEXT(method, "method");
  CodeAttribute* codeAttribute = method->getCodeAttribute();
  KASSERT_TEXT(codeAttribute, "codeAttribute");
  const int L = codeAttribute->getCodeLength();
  if (L <= 0) {
    return reject(op_reason, "empty code");
  }
  std::vector<unsigned char> code(codeAttribute->getCode(), codeAttribute->getCode() + L);
  const unsigned char* c = code.data();
  const ConstantPool& pool = classFile->getConstantPool();
  bool containsSwitch = SwitchDetector::containsSwitch(c, L);

  OffsetTable table;
  std::vector<Point> points;
  points.reserve(10);
  std::vector<Pending> pending;
  pending.reserve(32);
  int openNoDup = 0;
  int maxOpenNoDup = 0;
  for (int pc = 0; pc < L;) {
    int size = instructionLength(c, L, pc);
    if (size < 0) {
      return reject(op_reason, KString("undefined opcode or truncated instruction at ") + KString(pc));
    }
    if (!table.record(c, L, pc, size)) {
      return reject(op_reason, KString("branch target outside the code at ") + KString(pc));
    }
    int op = c[pc];
    switch (op) {
      case opcode::DUP_X1:
      case opcode::DUP_X2:
      case opcode::DUP2_X1:
      case opcode::DUP2_X2:
        // The new's reference is shuffled under other values: the inserted
        // dup would no longer be where the constructor call's block wants it.
        if (!pending.empty() && pending.back().kind == kPendingNoDup) {
          pending.back().kind = kPendingNoCallback;
          points[pending.back().point].type = kTypeNone;
          openNoDup--;
        }
        break;
      case opcode::IRETURN:
      case opcode::LRETURN:
      case opcode::FRETURN:
      case opcode::DRETURN:
      case opcode::ARETURN:
      case opcode::RETURN:
        if (tracing) {
          points.push_back(Point{kTypeReturn, pc, size, -1, false});
        }
        break;
      case opcode::NEW:
        if (alloc) {
          int classIndex = readUInt2(c + pc + 1);
          int next = pc + 3 < L ? c[pc + 3] : -1;
          if (next == opcode::DUP) {
            if (pc + 4 < L && c[pc + 4] == opcode::POP) {
              if (DebugSwitches::isDebug("warnings")) {
                Logger::message(KString("warning: cannot inject object allocation callback due to a bad bytecode "
                                        "pattern (scala?): ") +
                                classFile->getSignature() + " " + method->getName());
              }
              pending.push_back(Pending{kPendingNoCallback, -1, classIndex});
            } else {
              pending.push_back(Pending{kPendingDup, -1, classIndex});
            }
          } else {
            // dup_x1 / dup_x2 right after the new land here too: they bury
            // the reference, so the allocation gets no callback (below).
            points.push_back(Point{kTypeNewWithoutDup, pc, size, -1, false});
            pending.push_back(Pending{kPendingNoDup, (int)points.size() - 1, classIndex});
            openNoDup++;
            if (openNoDup > maxOpenNoDup) {
              maxOpenNoDup = openNoDup;
            }
          }
        }
        break;
      case opcode::NEWARRAY:
      case opcode::ANEWARRAY:
      case opcode::MULTIANEWARRAY:
        if (alloc) {
          points.push_back(Point{kTypeNewArray, pc, size, -1, false});
        }
        break;
      case opcode::INVOKESPECIAL:
        if (alloc && !pending.empty() && completesPending(pool, readUInt2(c + pc + 1), pending.back())) {
          Pending done = pending.back();
          pending.pop_back();
          if (done.kind == kPendingDup) {
            points.push_back(Point{kTypeNewEnd, pc, size, -1, false});
          } else if (done.kind == kPendingNoDup) {
            points.push_back(Point{kTypeNewEndNop, pc, size, done.point, false});
            openNoDup--;
          }
        } else if (alloc) {
          addCallPoint(points, answerOf(pool, readUInt2(c + pc + 1), op), refs, pc, size);
        }
        break;
      case opcode::INVOKEVIRTUAL:
      case opcode::INVOKESTATIC:
      case opcode::INVOKEINTERFACE:
        if (alloc) {
          addCallPoint(points, answerOf(pool, readUInt2(c + pc + 1), op), refs, pc, size);
        }
        break;
      default:
        break;
    }
    pc += size;
  }
  // A new without dup whose constructor call never came would leave its
  // extra reference on the stack.
  for (const Pending& open : pending) {
    if (open.kind == kPendingNoDup) {
      points[open.point].type = kTypeNone;
    }
  }

  if (!tracing) {
    bool anyAllocation = false;
    for (const Point& point : points) {
      anyAllocation = anyAllocation || point.type != kTypeNone;
    }
    if (!anyAllocation) {
      return PassResult::kNothingToDo;  // before the frames are decoded: most methods allocate nothing
    }
  }
  MethodFrames frames;
  KString frameError;
  if (!frames.load(*classFile, *method, &frameError)) {
    return reject(op_reason, KString("unreadable StackMapTable: ") + frameError);
  }
  if (frames.isUsed()) {
    // Between a new without dup and its constructor call the inserted dup
    // adds a stack entry that the frames there do not list.
    for (Point& call : points) {
      if (call.type != kTypeNewEndNop || points[call.partner].type != kTypeNewWithoutDup) {
        continue;
      }
      for (const StackMapFrame& frame : frames.getFrames()) {
        if (frame.myOffset > points[call.partner].oldPos && frame.myOffset <= call.oldPos) {
          points[call.partner].type = kTypeNone;
          break;
        }
      }
    }
  }
  bool needsIndexLocal = false;
  bool anyPoint = false;
  for (Point& point : points) {
    if (point.type == kTypeNewEndNop && points[point.partner].type == kTypeNone) {
      point.type = kTypeNone;
    }
    anyPoint = anyPoint || point.type != kTypeNone;
    needsIndexLocal = needsIndexLocal || point.type == kTypeNewArray || point.type == kTypeNewEnd ||
                      point.type == kTypeNewEndNop;
  }
  if (!tracing && !anyPoint) {
    return PassResult::kNothingToDo;
  }
  int indexLocal = needsIndexLocal ? codeAttribute->getMaxLocals() : -1;
  if (needsIndexLocal && !CodeAttribute::fitsLimit((long long)indexLocal + 2)) {
    return reject(op_reason, "no local slot left for the allocation index");
  }
  // The exit blocks run on top of whatever the method holds at its returns.
  const int addedStack = 2 + maxOpenNoDup;
  if (!CodeAttribute::fitsLimit((long long)codeAttribute->getMaxStack() + addedStack)) {
    return reject(op_reason, "the callbacks would take the operand stack past 65535");
  }

  std::vector<int> shiftAt((size_t)L + 1, 0);
  int grown = 0;
  for (const Point& point : points) {
    int before = codeBeforeLength(point.type, containsSwitch);
    int after = codeAfterLength(point.type);
    shiftAt[(size_t)point.oldPos + 1] += before;
    shiftAt[(size_t)point.oldPos + point.length] += after;
    grown += before + after;
  }
  std::vector<int> map((size_t)L);
  buildPositionMap(shiftAt.data(), L, map.data());
  const int N = L + grown;
  const int E = tracing ? ENTRY_CODE_LENGTH(containsSwitch, indexLocal != -1)
                        : ALLOC_ONLY_ENTRY_CODE_LENGTH(indexLocal != -1);
  if (N + E >= 65536) {
    return PassResult::kTooLong;
  }
  if (!updateAllOffsets(overflow, table, code.data(), map.data())) {
    return PassResult::kOverflow;
  }

  std::vector<unsigned char> body((size_t)E + N, 0);
  unsigned char* b = body.data() + E;
  for (int i = 0; i < L; i++) {
    b[map[i]] = c[i];
  }
  for (const Point& point : points) {
    if (point.type == kTypeNone) {
      continue;
    }
    int at = map[point.oldPos];
    int before = generateCodeBefore(point.type, refs.exit, methodId, b, at, containsSwitch);
    memcpy(b + at + before, c + point.oldPos, (size_t)point.length);
    generateCodeAfter(point.type, point.copy ? refs.initCopy : point.superCopy ? refs.initSuperCopy : refs.init, b,
                      at + before + point.length, indexLocal);
  }
  if (tracing) {
    generateEntryCode(refs.entry, methodId, body.data(), 0, indexLocal, containsSwitch);
  } else {
    generateAllocOnlyEntryCode(body.data(), 0, indexLocal);
  }

  frames.remap(map.data(), L, E);
  if (indexLocal != -1) {
    frames.addIntLocal(indexLocal);
  }
  // Frames first: they are the only step that can still fail, and a failed
  // install leaves the method as it was.
  if (!frames.install(*classFile, *method)) {
    return reject(op_reason, "frames cannot be encoded");
  }
  installRebuiltCode(codeAttribute, b, N, map.data(), L);
  codeAttribute->setCode(body.data(), E + N);
  codeAttribute->shiftExceptionTableAndLineNumbers(E);
  if (LocalVariableTableAttribute* rows = codeAttribute->getLocalVariableTable()) {
    patchLocalVariables1(rows->getLocalVariables(), E);
  }
  if (LocalVariableTypeTableAttribute* rows = codeAttribute->getLocalVariableTypeTable()) {
    patchLocalVariables1(rows->getLocalVariables(), E);
  }
  // Two slots for the callback arguments above the method's own use, and one
  // more for each new-without-dup reference kept while its arguments build.
  codeAttribute->incMaxStackCount(addedStack);
  if (indexLocal != -1) {
    codeAttribute->addLocalVariableToTable();
  }
  return PassResult::kEdited;
}
