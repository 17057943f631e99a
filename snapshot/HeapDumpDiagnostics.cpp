/*
 * Maps each report kind to the text its lines start with and to whether it waits for the
 * "warnings" switch; wants() counts every report and lets through a line only while its kind is
 * switched on and under the cap, and finish() then sums up what the cap held back.
 */
#include "snapshot/HeapDumpDiagnostics.h"

#include "foundation/DebugSwitches.h"
#include "foundation/Logger.h"

namespace {

struct KindSpec {
  const char* prefix;
  bool underWarnings;  // logged only with the debug switch "warnings"
};

// Indexed by Kind, so the entries must stay in the enum's order; the static_assert below checks
// only their number.
constexpr KindSpec kKinds[] = {
    {"heap_root_callback: JVM passed improper root kind: ", false},
    {"stack_reference_callback: JVM passed improper root kind: ", false},
    {"object_reference_callback: JVM passed improper reference kind: ", false},
    {"Warning: static field is reported for array class: ", false},
    {"fullIndex too big, skipping reference: ", false},
    {"warning: isGoodClassInfoPtr failed: ", true},
    {"JVM passed improper primitive type: ", false},
    {"warning: field type mismatch: ", true},
    {"warning: primitive block size mismatch: ", true},
};
static_assert(sizeof(kKinds) / sizeof(kKinds[0]) == HeapDumpDiagnostics::kKindCount, "one entry per kind");

void toLog(const KString& line, void*) { Logger::message(line); }

bool switchedOn(HeapDumpDiagnostics::Kind kind) {
  return !kKinds[kind].underWarnings || DebugSwitches::isDebug("warnings");
}

}  // namespace

const char* HeapDumpDiagnostics::prefix(Kind kind) { return kKinds[kind].prefix; }

HeapDumpDiagnostics::HeapDumpDiagnostics() : HeapDumpDiagnostics(toLog, nullptr) {}

HeapDumpDiagnostics::HeapDumpDiagnostics(Sink sink, void* context) : mySink(sink), myContext(context), myCounts() {}

bool HeapDumpDiagnostics::wants(Kind kind) {
  // The count rises even when the kind is switched off, so getCount() sees every report; with a
  // cap of 20 the 21st report of a kind returns false.
  return ++myCounts[kind] <= kLinesPerKind && switchedOn(kind);
}

// Class and field names come from the program's class files, which may
// hold any character: no name can break its line.
void HeapDumpDiagnostics::log(const KString& text) { mySink(Logger::asOneLine(text), myContext); }

void HeapDumpDiagnostics::finish() {
  for (int k = 0; k < kKindCount; k++) {
    Kind kind = static_cast<Kind>(k);
    // Example: 25 reports of a kind leave 5 unlogged and give one summary line; a switched-off
    // kind logged nothing, so it gets no summary either.
    if (myCounts[k] <= kLinesPerKind || !switchedOn(kind)) continue;
    log(KString("heap dump: ") + static_cast<long long>(myCounts[k] - kLinesPerKind) + " more reports not logged, like: " + prefix(kind));
  }
}
