// The frame that user-table rows record for their caller, on call trees
// with and without probe callback frames.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>

#include "engines/UserTableRows.h"
#include "tests/support/EngineTestSupport.h"

namespace {

class ProbedFrameTest : public EngineTest {
 protected:
  // The frame of a stack given outermost first; "onEnter", "onReturn" and
  // "onUncaughtException" are probe callback names.
  static int stack(std::initializer_list<const char*> methods) {
    int frame = 0;
    for (const char* m : methods) frame = ourFrameStorage.getChild(frame, KMethod::getByName(m, "()V", "app.Cls"));
    return frame;
  }
};

TEST_F(ProbedFrameTest, RowsInsideProbeCallbacksRecordTheProbedMethod) {
  const int app = stack({"main", "app"});
  struct Case {
    const char* what;
    int frame;
    int expected;
  } const cases[] = {
      {"a row opened in a callback", stack({"main", "app", "onEnter"}), app},
      {"in a helper the callback called", stack({"main", "app", "onEnter", "helper"}), app},
      {"past callbacks of several probes", stack({"main", "app", "onEnter", "onReturn", "helper"}), app},
      {"a callback calling application code", stack({"main", "app", "onEnter", "app2", "helper"}), app},
      {"deeper in that application code", stack({"main", "app", "onEnter", "app2", "helper", "x"}), app},
      {"no callback at all: the caller", stack({"main", "app", "helper"}), app},
      {"a callback right under the root", stack({"onUncaughtException", "helper"}), 0},
      {"an outermost method", stack({"main"}), 0},
      {"the root", 0, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(UserTableRows::probedFrame(c.frame), c.expected) << c.what;
}

}  // namespace
