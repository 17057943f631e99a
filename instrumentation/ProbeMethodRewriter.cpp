#include "instrumentation/ProbeMethodRewriter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "classfile/FrameSimulator.h"
#include "classfile/StackMapFrames.h"
#include "foundation/Logger.h"
#include "instrumentation/OffsetTable.h"
#include "instrumentation/OpCodes.h"
#include "instrumentation/ProbeCallbackCode.h"
#include "instrumentation/ProbeSignatures.h"
#include "instrumentation/ProbeValueCode.h"

namespace {

// The parser writes version 50 as 49: from 50 on here the VM verifies by
// frames only, below it infers types and ignores any table.
const int FIRST_FRAME_VERIFIED_VERSION = 50;
const int CODE_LIMIT = 65536;

bool isTwoSlot(const VerificationType& type) {
  return type.myTag == VerificationType::LONG || type.myTag == VerificationType::DOUBLE;
}

// The verification type of a field descriptor; names of object types are
// kept by the class file so they outlive this call, as the frames need.
VerificationType typeOfDescriptor(const ClassFile& classFile, const KString& descriptor) {
  const char* text = descriptor.c_str();
  switch (text[0]) {
    case 'J':
      return VerificationType::simple(VerificationType::LONG);
    case 'D':
      return VerificationType::simple(VerificationType::DOUBLE);
    case 'F':
      return VerificationType::simple(VerificationType::FLOAT);
    case 'L': {
      int length = descriptor.length() - 2;
      return VerificationType::object(0, classFile.keepText(text + 1, length), length);
    }
    case '[':
      return VerificationType::object(0, classFile.keepText(text, descriptor.length()), descriptor.length());
    default:
      return VerificationType::simple(VerificationType::INTEGER);
  }
}

// The entry of a frame's locals that starts at slot, or Top.
VerificationType typeAtSlot(const StackMapFrame& frame, int slot) {
  int at = 0;
  for (const VerificationType& type : frame.myLocals) {
    if (at == slot) {
      return type;
    }
    at += isTwoSlot(type) ? 2 : 1;
    if (at > slot) {
      break;
    }
  }
  return VerificationType::simple(VerificationType::TOP);
}

// Locals by slot, turned into a frame's list (a Long or Double is one entry
// covering two slots; trailing Tops are left out).
class SlotLocals {
 public:
  void set(int slot, const VerificationType& type) {
    size_t need = (size_t)slot + (isTwoSlot(type) ? 2 : 1);
    if (mySlots.size() < need) {
      mySlots.resize(need, VerificationType::simple(VerificationType::TOP));
    }
    mySlots[(size_t)slot] = type;
  }
  std::vector<VerificationType> toLocals() const {
    std::vector<VerificationType> locals;
    for (size_t i = 0; i < mySlots.size(); i += isTwoSlot(mySlots[i]) ? 2 : 1) {
      locals.push_back(mySlots[i]);
    }
    while (!locals.empty() && locals.back().myTag == VerificationType::TOP) {
      locals.pop_back();
    }
    return locals;
  }

 private:
  std::vector<VerificationType> mySlots;
};

void remapUninitialized(std::vector<VerificationType>& types, const int* map, int oldLength, int shift) {
  for (VerificationType& type : types) {
    if (type.myTag == VerificationType::UNINITIALIZED && type.myValue >= 0 && type.myValue < oldLength) {
      type.myValue = map[type.myValue] + shift;
    }
  }
}

void pad4(ByteCodeGenerator& generator) {
  int rest = generator.getCodeLength() % 4;
  if (rest != 0) {
    generator.nop(4 - rest);
  }
}

// The end of the last instruction other than nop, when that instruction
// ends the path (athrow or a return); 0 when the block could fall off.
int lastInstructionEnd(const unsigned char* code, int length) {
  int end = 0;
  int last = -1;
  for (int pc = 0; pc < length;) {
    int size = instructionLength(code, length, pc);
    if (size < 1) {
      return 0;
    }
    if (code[pc] != opcode::NOP) {
      end = pc + size;
      last = code[pc];
    }
    pc += size;
  }
  return last == opcode::ATHROW || isReturnInstruction(last) ? end : 0;
}

bool hasKind(const KVector<CallbackParameter>* list, CallbackParameterKind kind) {
  if (list != nullptr) {
    for (int i = 0; i < list->size(); i++) {
      if (list->get(i).myKind == kind) {
        return true;
      }
    }
  }
  return false;
}

KString dotted(const KString& name) {
  KString copy = name;
  copy.replace('/', '.');
  return copy;
}

// What the simulator says about the old code, for the blocks' reads.
struct CodeFacts {
  bool thisHeldAtReturns = true;       // local 0 is `this` at every return
  bool thisHeldInRange = true;         // ... and at every instruction of the handler's range
  std::vector<bool> heldAtReturns;     // per parameter: its own local holds its declared type
  std::vector<bool> heldInRange;
  std::vector<StackMapFrame> returnFrames;  // the frame in front of each return, in code order
  int initCalls = 0;                   // constructors: calls that initialise `this`
  int rangeStart = 0;                  // old position where the handler's range starts
  bool uninitializedInRange = false;   // some instruction of the range still sees an uninitialised `this`
};

class Rewriter {
 public:
  Rewriter(ClassFile* classFile, MethodInfo* method, const ProbeDescriptor* probe, int onEnterRef, int onReturnRef,
           int onExceptionRef, const KString& onEnterReturnType)
      : myClassFile(classFile),
        myMethod(method),
        myProbe(probe),
        myOnEnterRef(onEnterRef),
        myOnReturnRef(onReturnRef),
        myOnExceptionRef(onExceptionRef),
        myOnEnterReturnType(onEnterReturnType),
        myCode(method->getCodeAttribute()),
        myParamTypes(10) {}

  bool run();

 private:
  void log(const KString& what) const;
  bool refuse(const char* reason) const;
  bool undo(const char* reason);
  bool walkOldCode();
  void markReachable();
  bool examine(const std::vector<StackMapFrame>& frames, CodeFacts* facts);
  bool constructorRangeIsLinear(int initPc) const;
  StackMapFrame handlerFrame(int offset, const std::vector<bool>& readsOwnLocal) const;
  void addEntryLocals(SlotLocals& locals) const;

  ClassFile* myClassFile;
  MethodInfo* myMethod;
  const ProbeDescriptor* myProbe;
  int myOnEnterRef;
  int myOnReturnRef;
  int myOnExceptionRef;
  const KString& myOnEnterReturnType;
  CodeAttribute* myCode;

  bool myIsStatic = false;
  bool myIsConstructor = false;
  int myLength = 0;
  std::vector<unsigned char> myOldCode;
  std::vector<bool> myReachable;  // per old instruction start: some path from the entry gets there
  OffsetTable myOffsets;
  bool myContainsSwitch = false;
  KVectorSafe<KString> myParamTypes;
  KString myReturnType;
  std::vector<VerificationType> myParamVerificationTypes;
  VerificationType myThisType;
  int myOldMaxLocals = 0;
  int myOnEnterResultLocal = -1;
  bool myExceptionUsesThis = false;
  bool myRangeAfterInit = false;
  bool myThisHeldInRange = false;  // local 0 is `this` at every instruction of the handler's range  // the handler's range starts after the call that initialises `this`
  KVector<int>* myOnExit = nullptr;
};

void Rewriter::log(const KString& what) const {
  Logger::message(KString("Warning: ") + dotted(myClassFile->getSignature()) + "." + myMethod->getName() +
                  myMethod->getDescriptor() + " " + what);
}

bool Rewriter::refuse(const char* reason) const {
  log(KString("not instrumented by probe ") + dotted(myProbe->myClassName) + ": " + reason);
  return false;
}

// A refusal after locals were reserved: the method gets its count back.
bool Rewriter::undo(const char* reason) {
  myCode->incMaxLocalsCount(myOldMaxLocals - myCode->getMaxLocals());
  return reason != nullptr ? refuse(reason) : false;
}

bool Rewriter::walkOldCode() {
  const unsigned char* c = myOldCode.data();
  for (int pc = 0; pc < myLength;) {
    int size = instructionLength(c, myLength, pc);
    if (size < 1) {
      return false;
    }
    if (!myOffsets.record(c, myLength, pc, size)) {
      return false;
    }
    if (c[pc] == opcode::TABLESWITCH || c[pc] == opcode::LOOKUPSWITCH) {
      myContainsSwitch = true;
    }
    pc += size;
  }
  return true;
}

// Compilers leave unreachable code (often nops ending in athrow, under a
// frame with no locals); no handler range may claim `this` or a parameter
// there, so the handler's range leaves it out.
void Rewriter::markReachable() {
  const unsigned char* c = myOldCode.data();
  myReachable.assign((size_t)myLength, false);
  // Branch and switch targets by instruction (the table is in code order).
  std::vector<int> firstTarget((size_t)myLength + 1, 0);
  std::vector<int> targets;
  for (int row = 0; row < myOffsets.getSize(); row++) {
    int pc = myOffsets.getInstructionIndex(row);
    int at = myOffsets.getOffsetIndex(row);
    targets.push_back(pc + (myOffsets.isShort(row) ? readInt2(c + at) : readInt4(c + at)));
    firstTarget[(size_t)pc + 1]++;
  }
  for (int pc = 0; pc < myLength; pc++) {
    firstTarget[(size_t)pc + 1] += firstTarget[(size_t)pc];
  }
  std::vector<int> work(1, 0);
  const KVector<CodeAttribute::ExceptionTableElement*>& rows = myCode->getExceptionTable();
  std::vector<bool> handlerTaken((size_t)rows.size(), false);
  bool more = true;
  while (more) {
    while (!work.empty()) {
      int pc = work.back();
      work.pop_back();
      if (pc < 0 || pc >= myLength || myReachable[(size_t)pc]) {
        continue;
      }
      myReachable[(size_t)pc] = true;
      int op = c[pc];
      for (int t = firstTarget[(size_t)pc]; t < firstTarget[(size_t)pc + 1]; t++) {
        work.push_back(targets[(size_t)t]);
      }
      bool ends = op == opcode::GOTO || op == opcode::GOTO_W || op == opcode::TABLESWITCH ||
                  op == opcode::LOOKUPSWITCH || op == opcode::ATHROW || op == opcode::RET || isReturnInstruction(op);
      if (!ends) {
        work.push_back(pc + instructionLength(c, myLength, pc));
      }
    }
    // A handler runs when some reachable instruction of its range throws.
    more = false;
    for (int i = 0; i < rows.size(); i++) {
      const CodeAttribute::ExceptionTableElement* row = rows.get(i);
      for (int pc = row->getStartPc(); !handlerTaken[(size_t)i] && pc < row->getEndPc() && pc < myLength; pc++) {
        if (myReachable[(size_t)pc]) {
          handlerTaken[(size_t)i] = true;
          work.push_back(row->getHandlerPc());
          more = true;
        }
      }
    }
  }
}

// Without frames (old class files) the constructor's range is accepted only
// when the code is a straight line around the initialising call: nothing
// before it jumps past it, nothing after it jumps back, no handler covers
// code before it.
bool Rewriter::constructorRangeIsLinear(int initPc) const {
  for (int row = 0; row < myOffsets.getSize(); row++) {
    int pc = myOffsets.getInstructionIndex(row);
    int at = myOffsets.getOffsetIndex(row);
    int offset = myOffsets.isShort(row) ? readInt2(myOldCode.data() + at) : readInt4(myOldCode.data() + at);
    int target = pc + offset;
    if ((pc < initPc && target > initPc) || (pc > initPc && target <= initPc)) {
      return false;
    }
  }
  const KVector<CodeAttribute::ExceptionTableElement*>& rows = myCode->getExceptionTable();
  for (int i = 0; i < rows.size(); i++) {
    if (rows.get(i)->getStartPc() <= initPc) {
      return false;
    }
  }
  return true;
}

// One walk of the old code through the simulator: the frames at returns,
// the constructor's initialising call, and whether `this` and the
// parameters the blocks read keep their types where the blocks read them.
bool Rewriter::examine(const std::vector<StackMapFrame>& frames, CodeFacts* facts) {
  const int count = myParamTypes.size();
  facts->heldAtReturns.assign((size_t)count, true);
  facts->heldInRange.assign((size_t)count, true);
  const unsigned char* c = myOldCode.data();
  FrameSimulator simulator(*myClassFile, *myMethod, frames);
  const bool framesUsed = myClassFile->getMajorVersion() >= FIRST_FRAME_VERIFIED_VERSION;
  int initPc = -1;
  StackMapFrame frame;
  for (int pc = 0; pc < myLength; pc += instructionLength(c, myLength, pc)) {
    if (!simulator.frameAt(pc, frame)) {
      if (framesUsed) {
        return false;
      }
      break;  // without a table the walk ends at the first join
    }
    const bool inRange = (!myRangeAfterInit || initPc >= 0) && myReachable[(size_t)pc];
    if (framesUsed) {
      if (isReturnInstruction(c[pc])) {
        facts->returnFrames.push_back(frame);
        facts->thisHeldAtReturns = facts->thisHeldAtReturns && typeAtSlot(frame, 0) == myThisType;
      }
      if (inRange) {
        facts->thisHeldInRange = facts->thisHeldInRange && typeAtSlot(frame, 0) == myThisType;
        for (const VerificationType& local : frame.myLocals) {
          if (local.myTag == VerificationType::UNINITIALIZED_THIS) {
            facts->uninitializedInRange = true;
          }
        }
      }
      int slot = myIsStatic ? 0 : 1;
      for (int i = 0; i < count; i++) {
        const VerificationType& declared = myParamVerificationTypes[(size_t)i];
        bool held = typeAtSlot(frame, slot) == declared;
        if (isReturnInstruction(c[pc]) && !held) {
          facts->heldAtReturns[(size_t)i] = false;
        }
        if (inRange && !held) {
          facts->heldInRange[(size_t)i] = false;
        }
        slot += isTwoSlot(declared) ? 2 : 1;
      }
    }
    if (myRangeAfterInit && c[pc] == opcode::INVOKESPECIAL && !frame.myLocals.empty() &&
        frame.myLocals[0].myTag == VerificationType::UNINITIALIZED_THIS) {
      StackMapFrame after;
      if (simulator.frameAfter(pc, after) && !after.myLocals.empty() &&
          after.myLocals[0].myTag == VerificationType::OBJECT) {
        facts->initCalls++;
        if (initPc < 0) {
          initPc = pc;
          facts->rangeStart = pc + 3;
        }
        if (!framesUsed) {
          break;  // the rest is checked by the shape of the code
        }
      }
    }
  }
  if (myRangeAfterInit && !framesUsed && facts->initCalls == 1 && !constructorRangeIsLinear(initPc)) {
    facts->initCalls = 0;
  }
  return true;
}

void Rewriter::addEntryLocals(SlotLocals& locals) const {
  if (myOnEnterResultLocal != -1) {
    locals.set(myOnEnterResultLocal, typeOfDescriptor(*myClassFile, myOnEnterReturnType));
  }
}

// The handler's frame: the caught exception on the stack; `this` and the
// parameters the block reads from their own locals, the entry part's locals;
// Top elsewhere, so that every instruction of the range can reach it.
// `this` is kept wherever the whole range holds it, read or not: a probe
// applied later to the same method reads it in this handler's code too.
StackMapFrame Rewriter::handlerFrame(int offset, const std::vector<bool>& readsOwnLocal) const {
  SlotLocals locals;
  if (myExceptionUsesThis || (!myIsStatic && myThisHeldInRange)) {
    locals.set(0, myThisType);
  }
  int slot = myIsStatic ? 0 : 1;
  for (int i = 0; i < myParamTypes.size(); i++) {
    const VerificationType& declared = myParamVerificationTypes[(size_t)i];
    if (readsOwnLocal[(size_t)i]) {
      locals.set(slot, declared);
    }
    if (myOnExit->get(i) != slot) {
      locals.set(myOnExit->get(i), declared);  // a copy made at entry
    }
    slot += isTwoSlot(declared) ? 2 : 1;
  }
  addEntryLocals(locals);
  StackMapFrame frame;
  frame.myOffset = offset;
  frame.myLocals = locals.toLocals();
  static const char THROWABLE[] = "java/lang/Throwable";
  frame.myStack.push_back(VerificationType::object(0, THROWABLE, (int)sizeof(THROWABLE) - 1));
  return frame;
}

bool Rewriter::run() {
  if (myCode == nullptr || myCode->getCodeLength() <= 0) {
    return refuse("no code");
  }
  myIsStatic = myMethod->isStatic();
  myIsConstructor = myMethod->getName() == "<init>";
  // java/lang/Object's constructor has `this` initialised from the start
  // and calls no other: its handler's range starts at 0 like a method's.
  myRangeAfterInit = myIsConstructor && myClassFile->getSignature() != "java/lang/Object";
  int thisClassIndex = -1;
  if (!myProbe->myThisType.empty()) {
    if (myIsStatic || myIsConstructor) {
      return false;  // no receiver of that type to hand over
    }
    if (myProbe->myThisType != myClassFile->getSignature()) {
      thisClassIndex = myClassFile->findOrCreateConstantClass(myClassFile->findOrCreateUtf8(myProbe->myThisType));
    }
  }
  myLength = myCode->getCodeLength();
  myOldCode.assign(myCode->getCode(), myCode->getCode() + myLength);
  if (!walkOldCode()) {
    return refuse("undefined opcode, truncated instruction or branch outside the code");
  }
  markReachable();
  if (!getSignatureTypes(myMethod->getDescriptor(), &myParamTypes, myReturnType)) {
    return refuse("unreadable descriptor");
  }
  const int count = myParamTypes.size();
  {
    StackMapFrame initial;
    StackMapFrames::initialFrame(*myClassFile, *myMethod, initial);
    size_t first = myIsStatic ? 0 : 1;
    if (initial.myLocals.size() != first + (size_t)count) {
      return refuse("unreadable descriptor");
    }
    myParamVerificationTypes.assign(initial.myLocals.begin() + (long)first, initial.myLocals.end());
    const KString& self = myClassFile->getSignature();
    myThisType = VerificationType::object(myClassFile->getThisClass(), self.c_str(), self.length());
  }
  myOldMaxLocals = myCode->getMaxLocals();
  // The OnEnterResult, exception and return-value locals and a copy of every
  // parameter, two slots each, must stay addressable.
  if (!CodeAttribute::fitsLimit((long long)myOldMaxLocals + 2 * (3 + count))) {
    return refuse("no local slots left");
  }

  const bool framesUsed = myClassFile->getMajorVersion() >= FIRST_FRAME_VERIFIED_VERSION;
  std::vector<StackMapFrame> frames;
  KString frameError;
  if (framesUsed && !StackMapFrames::decodeMethod(*myClassFile, *myMethod, frames, &frameError)) {
    return refuse("unreadable StackMapTable");
  }
  CodeFacts facts;
  if ((framesUsed || myRangeAfterInit) && !examine(frames, &facts)) {
    return refuse("code the frames do not describe");
  }

  bool exceptionBlock = myOnExceptionRef != -1;
  if (exceptionBlock && myRangeAfterInit &&
      (facts.initCalls != 1 || facts.uninitializedInRange || facts.rangeStart >= myLength)) {
    // A handler over code where `this` is not initialised would have to
    // rethrow only; without exactly one initialising call there is no safe
    // start for the range.
    exceptionBlock = false;
    log(KString("gets no exception callback of probe ") + dotted(myProbe->myClassName) +
        (facts.initCalls == 1 ? ": `this` is uninitialised inside its range" : ": no single call initialises `this`"));
  }
  myThisHeldInRange = framesUsed && facts.thisHeldInRange;
  const bool returnBlock = myOnReturnRef != -1;
  const bool returnUsesThis =
      returnBlock && !myIsStatic && (thisClassIndex != -1 || hasKind(myProbe->myOnReturnParameters, This));
  myExceptionUsesThis = exceptionBlock && !myIsStatic && !myIsConstructor &&
                                 (thisClassIndex != -1 || hasKind(myProbe->myOnExceptionParameters, This));
  if (returnUsesThis || myExceptionUsesThis) {
    KVector<int> stored(8);
    fillModifiedVariableIndices(myCode, &stored);
    bool held = (!returnUsesThis || facts.thisHeldAtReturns) && (!myExceptionUsesThis || facts.thisHeldInRange);
    if (stored.find(0) >= 0 || !held) {
      return refuse("the probe reads `this` from local 0, which the method overwrites");
    }
  }

  // Locals and blocks. From here a refusal gives the locals back.
  if (myProbe->myUsesOnEnterResult && myOnEnterReturnType != "V") {
    myOnEnterResultLocal = myCode->addLocalVariableToTable();
  }
  KVector<int> paramIndices(10);
  KVector<int> onExit(10);
  myOnExit = &onExit;
  fillParamIndices(myCode, myProbe, myIsStatic, myParamTypes, &paramIndices, &onExit);
  // A parameter whose own local does not hold its declared type where a
  // block reads it (a store of another type, a frame that drops it) is
  // copied at entry like a modified one.
  const std::vector<bool> returnReads =
      readParameters(returnBlock ? myProbe->myOnReturnParameters : nullptr, count);
  const std::vector<bool> exceptionReads =
      readParameters(exceptionBlock ? myProbe->myOnExceptionParameters : nullptr, count);
  if (framesUsed) {
    for (int i = 0; i < count; i++) {
      if ((returnReads[(size_t)i] && !facts.heldAtReturns[(size_t)i]) ||
          (exceptionReads[(size_t)i] && !facts.heldInRange[(size_t)i])) {
        onExit.set(i, -1, 0);
      }
    }
  }

  ByteCodeGenerator entry;
  int entryEstimate = 0;
  if (myOnEnterRef != -1 &&
      !insertEntryCode(myClassFile, entry, myProbe, myOnEnterRef, myOnEnterResultLocal, thisClassIndex, myParamTypes,
                       paramIndices, &entryEstimate, myIsStatic, myIsConstructor)) {
    return undo("the entry callback cannot be called here");
  }
  const std::vector<int> entryGuards(entry.getGuardTargets().data(),
                                     entry.getGuardTargets().data() + entry.getGuardTargets().size());
  const int beforeCopies = entry.getCodeLength();
  insertSaveOnExitParamsCode(myClassFile, entry, myCode, myParamTypes, paramIndices, &onExit);
  const bool copies = entry.getCodeLength() > beforeCopies;
  if (myContainsSwitch) {
    pad4(entry);
  }
  const int E = entry.getCodeLength();

  ByteCodeGenerator handler;
  int exceptionEstimate = 0;
  int X = 0;
  if (exceptionBlock) {
    X = insertOnExceptionCode(myClassFile, myCode, handler, myProbe, myOnExceptionRef, myOnEnterResultLocal,
                              thisClassIndex, myParamTypes, onExit, &exceptionEstimate,
                              myIsStatic || myIsConstructor, myContainsSwitch, myOnEnterReturnType);
    if (X < 0) {
      return undo("the exception callback cannot be called here");
    }
    // The block is last: padding after its final instruction aligns
    // nothing and would be dead code the verifier wants a frame for.
    X = lastInstructionEnd(handler.getCode(), X);
    if (X <= 0) {
      return undo("the exception block does not end the method");
    }
  }
  if (myLength + E + X >= CODE_LIMIT) {
    return undo("the rewritten code would be too long");
  }

  ByteCodeGenerator returnCode;
  int returnEstimate = 0;
  if (returnBlock &&
      !insertOnReturnCode(myClassFile, myCode, returnCode, myProbe, myOnReturnRef, myOnEnterResultLocal,
                          thisClassIndex, myParamTypes, onExit, myReturnType, &returnEstimate, myIsStatic,
                          myContainsSwitch, myOnEnterReturnType)) {
    return undo("the return callback cannot be called here");
  }
  const int G = returnCode.getCodeLength();
  ReturnInsertion inserted;
  if (G > 0) {
    if (!instrumentOnReturn(myOldCode.data(), myLength, G, E + X, &inserted)) {
      return undo("a branch would not reach or the rewritten code would be too long");
    }
  } else {
    inserted.code = myOldCode;
    inserted.map.resize((size_t)myLength);
    for (int i = 0; i < myLength; i++) {
      inserted.map[(size_t)i] = i;
    }
  }
  const bool returnsChanged = G > 0 && !inserted.returns.empty();
  if (E == 0 && X == 0 && !returnsChanged) {
    undo(nullptr);  // nothing to insert: the locals go back, the method stays
    return true;
  }
  const int N = (int)inserted.code.size();
  const int* map = inserted.map.data();
  for (int pc : inserted.returns) {
    returnCode.applyTo(inserted.code.data() + map[pc]);
  }

  // The catch-all rows, one per run of reachable code (old positions), go
  // after the method's own; the stack the blocks need comes on top of the
  // method's at its returns. Both must still fit their fields in the file.
  std::vector<std::pair<int, int>> catchRuns;
  if (X > 0) {
    const int first = myRangeAfterInit ? facts.rangeStart : 0;
    int start = -1;
    for (int pc = 0; pc < myLength; pc += instructionLength(myOldCode.data(), myLength, pc)) {
      bool live = pc >= first && myReachable[(size_t)pc];
      if (live && start < 0) {
        start = pc;
      } else if (!live && start >= 0) {
        catchRuns.emplace_back(start, pc);
        start = -1;
      }
    }
    if (start >= 0) {
      catchRuns.emplace_back(start, myLength);
    }
  }
  if ((long long)myCode->getExceptionTable().size() + (long long)catchRuns.size() > CodeAttribute::kMaxLimit) {
    return undo("the exception table would pass 65535 rows");
  }
  const int oldMaxStack = myCode->getMaxStack();
  long long neededStack = oldMaxStack;
  if (returnsChanged) {
    neededStack = std::max(neededStack, (long long)oldMaxStack + std::max(4, returnEstimate));
  }
  neededStack = std::max(neededStack, (long long)entryEstimate);
  if (copies) {
    neededStack = std::max(neededStack, 2LL);
  }
  if (X > 0) {
    neededStack = std::max(neededStack, (long long)std::max(1, exceptionEstimate));
  }
  if (!CodeAttribute::fitsLimit(neededStack)) {
    return undo("the callbacks would take the operand stack past 65535");
  }

  // Frames: the old ones moved, the entry part's locals in each, and one
  // at every place the blocks branch to.
  if (framesUsed) {
    std::vector<StackMapFrame> moved = frames;
    if (!StackMapFrames::remapFrames(moved, map, myLength)) {
      return undo("a frame outside the code");
    }
    StackMapFrames::shiftFrames(moved, E);
    SlotLocals entryLocals;
    addEntryLocals(entryLocals);
    int slot = myIsStatic ? 0 : 1;
    for (int i = 0; i < count; i++) {
      if (onExit.get(i) != slot) {
        entryLocals.set(onExit.get(i), myParamVerificationTypes[(size_t)i]);
      }
      slot += isTwoSlot(myParamVerificationTypes[(size_t)i]) ? 2 : 1;
    }
    // Added one by one, in slot order, as addLocal wants them.
    StackMapFrame entryOnly;
    entryOnly.myLocals = entryLocals.toLocals();
    auto addEntryLocalsTo = [&](std::vector<StackMapFrame>& list) {
      int at = 0;
      for (const VerificationType& type : entryOnly.myLocals) {
        if (type.myTag != VerificationType::TOP && !StackMapFrames::addLocal(list, at, type)) {
          return false;
        }
        at += isTwoSlot(type) ? 2 : 1;
      }
      return true;
    };
    if (!addEntryLocalsTo(moved)) {
      return undo("a frame already holds a new local");
    }
    if (!entryGuards.empty()) {
      // Only the OnEnterResult local is set before the entry guard.
      StackMapFrame initial;
      StackMapFrames::initialFrame(*myClassFile, *myMethod, initial);
      SlotLocals locals;
      int at = 0;
      for (const VerificationType& type : initial.myLocals) {
        locals.set(at, type);
        at += isTwoSlot(type) ? 2 : 1;
      }
      addEntryLocals(locals);
      for (int target : entryGuards) {
        StackMapFrame frame;
        frame.myOffset = target;
        frame.myLocals = locals.toLocals();
        bool bodyFrameThere = false;
        for (const StackMapFrame& existing : moved) {
          bodyFrameThere = bodyFrameThere || existing.myOffset == target;
        }
        if (!(target == E && (bodyFrameThere || copies))) {
          StackMapFrames::insertFrame(moved, frame);
        }
      }
    }
    if (returnsChanged && returnCode.getGuardTargets().size() > 0) {
      if (facts.returnFrames.size() != inserted.returns.size()) {
        return undo("code the frames do not describe");
      }
      for (size_t r = 0; r < inserted.returns.size(); r++) {
        StackMapFrame base = facts.returnFrames[r];
        remapUninitialized(base.myLocals, map, myLength, E);
        remapUninitialized(base.myStack, map, myLength, E);
        if (myReturnType != "V" && !base.myStack.empty()) {
          // Both paths leave a value of the declared type: the method's own
          // or the one onReturn hands back.
          base.myStack.back() = typeOfDescriptor(*myClassFile, myReturnType);
        }
        std::vector<StackMapFrame> one(1, base);
        if (!addEntryLocalsTo(one)) {
          return undo("a frame already holds a new local");
        }
        const KVector<int>& targets = returnCode.getGuardTargets();
        for (int t = 0; t < targets.size(); t++) {
          one[0].myOffset = E + map[inserted.returns[r]] + targets.get(t);
          StackMapFrames::insertFrame(moved, one[0]);
        }
      }
    }
    if (X > 0) {
      std::vector<bool> readsOwnLocal((size_t)count, false);
      int at = myIsStatic ? 0 : 1;
      for (int i = 0; i < count; i++) {
        readsOwnLocal[(size_t)i] = exceptionReads[(size_t)i] && onExit.get(i) == at;
        at += isTwoSlot(myParamVerificationTypes[(size_t)i]) ? 2 : 1;
      }
      StackMapFrames::insertFrame(moved, handlerFrame(E + N, readsOwnLocal));
      const KVector<int>& targets = handler.getGuardTargets();
      for (int t = 0; t < targets.size(); t++) {
        if (targets.get(t) >= X) {
          return undo("the exception block's guard leaves the code");
        }
        StackMapFrames::insertFrame(moved, handlerFrame(E + N + targets.get(t), readsOwnLocal));
      }
    }
    // The frames are the only step that can still fail, and a failed
    // install leaves the method as it was.
    if (!StackMapFrames::installFrames(*myClassFile, *myMethod, moved)) {
      return undo("frames cannot be encoded");
    }
  } else {
    myCode->removeStackMapTable();
  }

  std::vector<unsigned char> body((size_t)E + N + X, 0);
  if (E > 0) {
    entry.applyTo(body.data());
  }
  std::copy(inserted.code.begin(), inserted.code.end(), body.begin() + E);
  if (X > 0) {
    std::copy(handler.getCode(), handler.getCode() + X, body.begin() + E + N);
  }
  if (returnsChanged) {
    installRebuiltCode(myCode, inserted.code.data(), N, map, myLength);
  }
  myCode->setCode(body.data(), E + N + X);
  if (E > 0) {
    myCode->shiftExceptionTableAndLineNumbers(E);
    if (LocalVariableTableAttribute* rows = myCode->getLocalVariableTable()) {
      patchLocalVariables1(rows->getLocalVariables(), E);
    }
    if (LocalVariableTypeTableAttribute* rows = myCode->getLocalVariableTypeTable()) {
      patchLocalVariables1(rows->getLocalVariables(), E);
    }
  }
  // After the method's own rows, so its handlers are tried first.
  for (const std::pair<int, int>& run : catchRuns) {
    myCode->addExceptionHandler(E + map[run.first], E + (run.second < myLength ? map[run.second] : N), E + N);
  }
  // A return block runs on top of whatever the method has on its stack at
  // the return; the copies need two slots for a long even when the method
  // itself needed none.
  myCode->ensureStackCapacity((int)neededStack);
  return true;
}

}  // namespace


bool instrumentMethodByProbeDescriptor(ClassFile* classFile, MethodInfo* method,
                                       const ProbeDescriptor* probeDescriptor, int onEnterRef, int onReturnRef,
                                       int onExceptionRef, KString& onEnterReturnType) {
  if (classFile == nullptr || method == nullptr || probeDescriptor == nullptr) {
    return false;
  }
  Rewriter rewriter(classFile, method, probeDescriptor, onEnterRef, onReturnRef, onExceptionRef, onEnterReturnType);
  return rewriter.run();
}
