#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/EngineTestSupport.h"

namespace {

class CallTreeTest : public EngineTest {
 protected:
  // A stack, outermost first, made of methods "m<n>" of class "C".
  static int methodNamed(const char* name) { return KMethod::getByName(name, "()V", "C"); }

  static std::vector<int> pathTo(int frameIndex) {
    std::vector<int> methods;
    for (int f = frameIndex; f > 0; f = ourFrameStorage.getParent(f)) {
      methods.insert(methods.begin(), ourFrameStorage.getMethodIndex(f));
    }
    return methods;
  }
};

TEST_F(CallTreeTest, ChildIsCreatedOnceAndFoundAgainWithoutRestamping) {
  int a = methodNamed("a");
  ourDB->myCurrentStamp = 5;
  int child = ourFrameStorage.getChild(0, a);
  EXPECT_GT(child, 0);
  EXPECT_EQ(ourFrameStorage.getParent(child), 0);
  EXPECT_EQ(ourFrameStorage.getMethodIndex(child), a);
  EXPECT_EQ(ourFrameStorage.getFirstChild(0), child);
  EXPECT_EQ(frame(0)->stamp, 5);
  EXPECT_EQ(frame(child)->stamp, 5);

  ourDB->myCurrentStamp = 6;
  EXPECT_EQ(ourFrameStorage.getChild(0, a), child);
  EXPECT_EQ(frame(0)->stamp, 5);
  EXPECT_EQ(frame(child)->stamp, 5);
}

TEST_F(CallTreeTest, LaterChildrenAreAppendedBehindTheLastSibling) {
  int a = methodNamed("a");
  int b = methodNamed("b");
  int c = methodNamed("c");
  ourDB->myCurrentStamp = 2;
  int first = ourFrameStorage.getChild(0, a);
  int second = ourFrameStorage.getChild(0, b);
  ourDB->myCurrentStamp = 3;
  int third = ourFrameStorage.getChild(0, c);

  EXPECT_EQ(ourFrameStorage.getFirstChild(0), first);
  EXPECT_EQ(ourFrameStorage.getNextSibling(first), second);
  EXPECT_EQ(ourFrameStorage.getNextSibling(second), third);
  EXPECT_EQ(ourFrameStorage.getNextSibling(third), -1);
  // The former last sibling and the parent carry the new stamp; the first
  // child was not touched by the third creation.
  EXPECT_EQ(frame(second)->stamp, 3);
  EXPECT_EQ(frame(0)->stamp, 3);
  EXPECT_EQ(frame(first)->stamp, 2);
  // Lookups in the middle of the list find the existing frames.
  EXPECT_EQ(ourFrameStorage.getChild(0, b), second);
  EXPECT_EQ(ourFrameStorage.getChild(0, c), third);
}

TEST_F(CallTreeTest, PathsShareTheirCommonPrefixAndWalkBackToTheRoot) {
  int a = methodNamed("a");
  int b = methodNamed("b");
  int c = methodNamed("c");
  int ab = ourFrameStorage.getChild(ourFrameStorage.getChild(0, a), b);
  int abc = ourFrameStorage.getChild(ab, c);
  int ac = ourFrameStorage.getChild(ourFrameStorage.getChild(0, a), c);
  int ba = ourFrameStorage.getChild(ourFrameStorage.getChild(0, b), a);

  EXPECT_EQ(pathTo(abc), (std::vector<int>{a, b, c}));
  EXPECT_EQ(pathTo(ac), (std::vector<int>{a, c}));
  EXPECT_EQ(pathTo(ba), (std::vector<int>{b, a}));
  EXPECT_EQ(ourFrameStorage.getParent(ab), ourFrameStorage.getParent(ac));
  EXPECT_NE(abc, ac);
  // Same method under another parent is another frame.
  EXPECT_NE(ourFrameStorage.getChild(0, c), abc);
  EXPECT_EQ(ourFrameStorage.getParent(0), -1);
}

TEST_F(CallTreeTest, FrameBeyondTheStoredRangeReadsAsTheDefaultRecord) {
  const int far = 70000;
  EXPECT_EQ(ourFrameStorage.getParent(far), -1);
  EXPECT_EQ(ourFrameStorage.getMethodIndex(far), 0);
  EXPECT_EQ(ourFrameStorage.getFirstChild(far), -1);
  EXPECT_EQ(ourFrameStorage.getNextSibling(far), -1);
  EXPECT_EQ(ourDB->frameTable->getRecordModificationStamp(far), 0);
  // Above the root: no frame, again and again.
  EXPECT_EQ(ourFrameStorage.getParent(ourFrameStorage.getParent(0)), -1);
  EXPECT_EQ(ourFrameStorage.getMethodIndex(-1), 0);
}

#ifdef CVP_READER_DIR
// The snapshot reader finds the pseudo frames by name: it keeps them in a
// list of its own, which must name each one of the agent's. (The Windows
// build's tests run under wine, away from the sources.)
TEST(PseudoFrames, TheReaderKnowsEachByItsName) {
  std::ifstream file(CVP_READER_DIR "/cvpviews.py");
  ASSERT_TRUE(file) << CVP_READER_DIR "/cvpviews.py";
  std::stringstream text;
  text << file.rdbuf();
  for (const PseudoFrameInfo& pseudo : kPseudoFrames) {
    EXPECT_NE(text.str().find(std::string("\"") + pseudo.name + "\""), std::string::npos) << pseudo.name;
  }
}
#endif

TEST_F(CallTreeTest, StartupFrameIsOneChildOfTheRootMadeOnce) {
  int startup = ourFrameStorage.getStartupFrame();
  EXPECT_EQ(ourFrameStorage.getStartupFrame(), startup);
  EXPECT_EQ(ourFrameStorage.getParent(startup), 0);
  EXPECT_EQ(ourFrameStorage.getFirstChild(0), startup);
  EXPECT_EQ(ourFrameStorage.getNextSibling(startup), -1);

  const MethodRecord* record = method(ourFrameStorage.getMethodIndex(startup));
  EXPECT_STREQ(text(record->nameSid), pseudoFrameInfo(PseudoFrame::kStartupAllocations).name);
  EXPECT_STREQ(text(record->signatureSid), "()V");
  EXPECT_STREQ(text(record->classSid), "");
}

// The rows a sequence of lookups must leave, whether a parent's children are
// found by walking its list or through the index of wide parents: lists in
// creation order, and stamps where a new frame, its parent and the sibling it
// is appended behind were changed (lookups of existing children change
// nothing). Parents of every width around the point where indexing starts.
TEST_F(CallTreeTest, WideAndNarrowParentsLeaveTheRowsOfTheListWalk) {
  struct Row {
    int parent, method, firstChild, nextSibling, stamp;
  };
  std::map<int, Row> rows{{0, Row{-1, 0, -1, -1, 0}}};  // the expected rows
  std::map<std::pair<int, int>, int> children;
  std::map<int, int> lastChild;
  int stamp = 10;
  auto lookup = [&](int parent, int method) {
    ourDB->myCurrentStamp = ++stamp;
    const int got = ourFrameStorage.getChild(parent, method);
    auto known = children.find({parent, method});
    if (known != children.end()) {
      EXPECT_EQ(known->second, got) << "parent " << parent << " method " << method;
      return got;
    }
    children[{parent, method}] = got;
    rows[got] = Row{parent, method, -1, -1, stamp};
    rows[parent].stamp = stamp;
    auto tail = lastChild.find(parent);
    if (tail == lastChild.end()) {
      rows[parent].firstChild = got;
    } else {
      rows[tail->second].nextSibling = got;
      rows[tail->second].stamp = stamp;
    }
    lastChild[parent] = got;
    return got;
  };

  const int wide = KFrameStorage::kIndexedWidth;
  const int widths[] = {1, wide - 1, wide, wide + 1, 3 * wide + 5};
  std::vector<int> parents;
  for (int width : widths) parents.push_back(lookup(0, width));
  // Each round asks every parent for its methods in an order that revisits
  // old children between new ones; the last round finds only old ones.
  for (int round = 0; round < 4; round++) {
    for (size_t p = 0; p < parents.size(); p++) {
      for (int k = 0; k < widths[p]; k++) lookup(parents[p], 100 + (k * 7 + round * 3) % widths[p]);
    }
  }
  for (const auto& entry : rows) {
    const FrameRecord* record = frame(entry.first);
    const Row& want = entry.second;
    EXPECT_EQ(want.parent, record->parent) << "frame " << entry.first;
    EXPECT_EQ(want.method, record->method) << "frame " << entry.first;
    EXPECT_EQ(want.firstChild, record->firstChild) << "frame " << entry.first;
    EXPECT_EQ(want.nextSibling, record->nextSibling) << "frame " << entry.first;
    EXPECT_EQ(want.stamp, record->stamp) << "frame " << entry.first;
  }
  EXPECT_EQ(static_cast<int>(rows.size()), ourDB->frameTable->getIndexPool().peekNextIndex());
}

// One parent with a million children (a loop calling one method of each
// class ever generated): every child is made once, found again, and the
// list holds them all in creation order. A lookup that walked the siblings
// would need some 10^11 steps here.
TEST_F(CallTreeTest, MillionChildrenOfOneParentAreFoundAgainAndListedInOrder) {
  const int parent = ourFrameStorage.getChild(0, 1);
  const int n = 1000000;
  std::vector<int> made(n);
  for (int i = 0; i < n; i++) made[i] = ourFrameStorage.getChild(parent, 2 + i);
  ourDB->myCurrentStamp = 99;
  for (int i = n - 1; i >= 0; i -= 3) ASSERT_EQ(made[i], ourFrameStorage.getChild(parent, 2 + i));
  int count = 0;
  for (int f = ourFrameStorage.getFirstChild(parent); f != -1; f = ourFrameStorage.getNextSibling(f), count++) {
    ASSERT_LT(count, n);
    ASSERT_EQ(made[count], f);
    ASSERT_NE(99, frame(f)->stamp);
  }
  EXPECT_EQ(n, count);
  // A new child still goes behind the last one.
  const int newest = ourFrameStorage.getChild(parent, 1);
  EXPECT_EQ(newest, ourFrameStorage.getNextSibling(made[n - 1]));
  EXPECT_EQ(99, frame(made[n - 1])->stamp);
}

TEST_F(CallTreeTest, DeepPathsStayConsistent) {
  // A long single path: the walk back to the root must find every level.
  std::vector<int> methods;
  int f = 0;
  for (int depth = 0; depth < 3000; depth++) {
    int m = KMethod::getByName("m", "()V", (std::string("C") + std::to_string(depth % 7)).c_str());
    methods.push_back(m);
    f = ourFrameStorage.getChild(f, m);
  }
  EXPECT_EQ(pathTo(f), methods);
}

}  // namespace

namespace {

// Stacks as JVMTI reports them, translated into the tree. The method ids are
// known to the registry already (as after their first sight), so no JVMTI
// call is needed to resolve them.
class StackTranslationTest : public CallTreeTest {
 protected:
  // Registers method "<name>" of class "C" under a method id of its own.
  jmethodID knownMethod(const char* name, int flags) {
    int index = methodNamed(name);
    method(index)->flags |= flags;
    jmethodID id = reinterpret_cast<jmethodID>(static_cast<intptr_t>(0x1000 + 16 * index));
    ourMethodID2MethodIndex.put(id, index);
    return id;
  }

  // Outermost first, as one reads a stack; JVMTI's order is the reverse.
  static std::vector<jvmtiFrameInfo> stack(std::initializer_list<jmethodID> outermostFirst) {
    std::vector<jvmtiFrameInfo> frames;
    for (jmethodID m : outermostFirst) {
      jvmtiFrameInfo info;
      info.method = m;
      info.location = 0;
      frames.insert(frames.begin(), info);
    }
    return frames;
  }

  std::vector<int> methodsOf(std::initializer_list<jmethodID> ids) {
    std::vector<int> result;
    for (jmethodID id : ids) result.push_back(ourMethodID2MethodIndex.get(id));
    return result;
  }
};

TEST_F(StackTranslationTest, TracingResyncKeepsOutermostOfNestedFilteredCalls) {
  jmethodID a = knownMethod("A", 0);  // not instrumented
  jmethodID b = knownMethod("B", kMethodTracingInstrumented | kMethodFiltered);
  jmethodID c = knownMethod("C", kMethodTracingInstrumented | kMethodFiltered);
  jmethodID d = knownMethod("D", kMethodTracingInstrumented);
  jmethodID e = knownMethod("E", kMethodTracingInstrumented | kMethodFiltered);
  jmethodID callback = knownMethod("cb", kMethodAgentCallback | kMethodTracingInstrumented);
  auto frames = stack({a, b, c, callback, d, e});

  KVector<bool> filtered(64);
  filtered.add(false);  // stale content is replaced
  int withStack = ourFrameStorage.getFrameOfStack(nullptr, frames.data(), (int)frames.size(), &filtered);
  EXPECT_EQ(pathTo(withStack), methodsOf({b, d, e}));
  ASSERT_EQ(filtered.size(), 4);
  EXPECT_TRUE(filtered.get(0));
  EXPECT_TRUE(filtered.get(1));
  EXPECT_FALSE(filtered.get(2));
  EXPECT_TRUE(filtered.get(3));

  int plain = ourFrameStorage.getFrameOfStack(nullptr, frames.data(), (int)frames.size(), nullptr);
  EXPECT_EQ(pathTo(plain), methodsOf({a, b, c, d, e}));
}

// Consecutive stacks share their outer part with the one before; each must
// still resolve to the path of its own methods, whatever came before it.
TEST_F(StackTranslationTest, ConsecutiveStacksResolveAsEachAlone) {
  jmethodID a = knownMethod("a", 0);
  jmethodID b = knownMethod("b", 0);
  jmethodID c = knownMethod("c", 0);
  jmethodID d = knownMethod("d", 0);
  jmethodID x = knownMethod("x", 0);
  jmethodID cb = knownMethod("cb", kMethodAgentCallback);
  struct Case {
    std::initializer_list<jmethodID> stack;
    std::initializer_list<jmethodID> path;
  };
  const Case cases[] = {
      {{a, b, c}, {a, b, c}},         {{a, b, c}, {a, b, c}},          // the same again
      {{a, b, d}, {a, b, d}},         {{a, b}, {a, b}},                // another top, a shorter one
      {{a, b, c, cb, d}, {a, b, c, d}}, {{a, b, c, cb}, {a, b, c}},     // a callback inside, on top
      {{a, x, c}, {a, x, c}},         {{b, c}, {b, c}},                // a middle, the bottom differ
      {{cb, a, b}, {a, b}},           {{a, b}, {a, b}},                // a callback at the bottom
      {{}, {}},                       {{a, b, c, d, a, b, c}, {a, b, c, d, a, b, c}},
  };
  int i = 0;
  for (const Case& one : cases) {
    auto frames = stack(one.stack);
    const int frame = ourFrameStorage.getFrameOfStack(nullptr, frames.data(), (int)frames.size(), nullptr);
    EXPECT_EQ(pathTo(frame), methodsOf(one.path)) << "case " << i;
    i++;
  }
}

// A thread's own path (ResolvedPath, as the exception handlers keep one per
// thread) must give each stack the frame the shared resolution gives it,
// whatever the path held before: the same top frames under another caller,
// a deeper stack than its room (it grows), a shorter one, a recursion, and
// another path's stacks in between. Its frame at each depth is the frame of
// the stack's outer part alone, and a depth found shared before another
// resolution along the same path is not trusted after it.
TEST_F(StackTranslationTest, PathsOfTheirOwnResolveAsTheSharedOne) {
  jmethodID main = knownMethod("main", 0);
  jmethodID viaA = knownMethod("viaA", 0);
  jmethodID viaB = knownMethod("viaB", 0);
  jmethodID shared = knownMethod("shared", 0);
  jmethodID top = knownMethod("top", 0);
  jmethodID climb = knownMethod("climb", 0);
  jmethodID cb = knownMethod("cb", kMethodAgentCallback);
  auto deep = [&](int climbs, std::initializer_list<jmethodID> above) {
    std::vector<jmethodID> ids{main};
    ids.insert(ids.end(), climbs, climb);
    ids.insert(ids.end(), above);
    std::vector<jvmtiFrameInfo> frames;
    for (jmethodID id : ids) {
      frames.insert(frames.begin(), jvmtiFrameInfo{id, 0});
    }
    return frames;
  };
  const std::vector<std::vector<jvmtiFrameInfo>> stacks = {
      stack({main, viaA, shared, top}), stack({main, viaB, shared, top}), stack({main, viaA, shared, top}),
      deep(70, {top}),                  deep(200, {shared, top}),         deep(30, {top}),
      deep(200, {cb, top}),             stack({main, viaA, cb, shared}),  stack({main}),
      stack({}),                        deep(3, {viaA, climb, climb}),    stack({main, viaB, shared, top}),
  };
  ResolvedPath first(2);
  ResolvedPath second(2);
  int staleLooks = 0;
  for (size_t k = 0; k < stacks.size(); k++) {
    const std::vector<jvmtiFrameInfo>& frames = stacks[k];
    const int count = static_cast<int>(frames.size());
    ResolvedPath& own = k % 3 == 1 ? second : first;
    const int knownDepth = own.sharedDepth(frames.data(), count);
    const uint32_t knownChanges = own.changes();
    if (k % 4 == 3 && knownDepth > 0) {
      // Another resolution along the path between the look and the lock,
      // of a stack with another outermost method.
      const std::vector<jvmtiFrameInfo> between = stack({viaB, shared});
      (void)ourFrameStorage.resolveStack(nullptr, between.data(), static_cast<int>(between.size()), &own);
      staleLooks++;
    }
    const int frame = ourFrameStorage.resolveStack(nullptr, frames.data(), count, &own, knownDepth, knownChanges);
    EXPECT_EQ(frame, ourFrameStorage.getFrameOfStack(nullptr, frames.data(), count, nullptr)) << "stack " << k;
    for (int depth = 0; depth <= count; depth++) {
      EXPECT_EQ(own.frameAt(depth),
                ourFrameStorage.getFrameOfStack(nullptr, frames.data() + count - depth, depth, nullptr))
          << "stack " << k << ", outer " << depth << " frames";
    }
    EXPECT_EQ(own.frameAt(count + 1), -1) << "stack " << k;
  }
  EXPECT_EQ(staleLooks, 2);
}

TEST_F(StackTranslationTest, StacksWithoutCountedFramesYieldTheRoot) {
  jmethodID callback = knownMethod("cb", kMethodAgentCallback);
  jmethodID plain = knownMethod("plain", 0);
  KVector<bool> filtered(64);

  EXPECT_EQ(ourFrameStorage.getFrameOfStack(nullptr, nullptr, 0, &filtered), 0);
  auto callbacks = stack({callback, callback});
  EXPECT_EQ(ourFrameStorage.getFrameOfStack(nullptr, callbacks.data(), 2, nullptr), 0);
  auto uninstrumented = stack({plain, plain});
  EXPECT_EQ(ourFrameStorage.getFrameOfStack(nullptr, uninstrumented.data(), 2, &filtered), 0);
  EXPECT_EQ(filtered.size(), 0);
}

TEST_F(StackTranslationTest, SampledStacksKeepEveryFrame) {
  jmethodID callback = knownMethod("cb", kMethodAgentCallback);
  jmethodID run = knownMethod("run", 0);
  jmethodID work = knownMethod("work", kMethodFiltered);
  auto frames = stack({run, callback, work});
  jvmtiStackInfo info;
  info.thread = nullptr;
  info.state = 0;
  info.frame_buffer = frames.data();
  info.frame_count = (jint)frames.size();

  int f = ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(nullptr, info, nullptr);
  EXPECT_EQ(pathTo(f), methodsOf({run, callback, work}));
  // The same stack again is the same frame: the tree only grows on new paths.
  int rows = ourDB->frameTable->getIndexPool().peekNextIndex();
  EXPECT_EQ(ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(nullptr, info, nullptr), f);
  EXPECT_EQ(ourDB->frameTable->getIndexPool().peekNextIndex(), rows);

  info.frame_count = 0;
  EXPECT_EQ(ourFrameStorage.fillCurrentFrameJVMTIFromStackInfo(nullptr, info, nullptr), 0);
}

}  // namespace
