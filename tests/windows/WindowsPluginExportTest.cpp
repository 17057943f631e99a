// The library's plain C export for plug-in processes of a Windows
// development environment, called as such a process calls it: the built
// library loaded, the export looked up by name. Unlike the other marker
// tests it writes this process's record into the host's own areas (the
// records of a process are freed by the next walk after it ends).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "foundation/MarkerArea.h"
#include "foundation/PlatformServices.h"
#include "platform/windows/WideText.h"

namespace {

const MarkerEntry* recordOf(const KVector<MarkerEntry>& entries, int pid) {
  for (int i = 0; i < entries.size(); i++) {
    if (entries.get(i).pid == pid) return &entries.get(i);
  }
  return nullptr;
}

// Kind bit 0x2 added to this process's record in both of the host's areas:
// a record claimed when there is none, and one the process published as a
// Java agent keeps its port, its name and its own kind.
TEST(WindowsPluginExport, MarksThisProcessAsAPluginKeepingWhatItsRecordHolds) {
  std::wstring path = utf8ToWide(CVP_AGENT_LIBRARY).c_str();
  for (wchar_t& c : path) c = c == L'/' ? L'\\' : c;
  HMODULE library = LoadLibraryW(path.c_str());
  ASSERT_NE(nullptr, library) << CVP_AGENT_LIBRARY << ": Windows error " << GetLastError();
  typedef void (*MarkFunction)();
  const MarkFunction mark = reinterpret_cast<MarkFunction>(
      reinterpret_cast<void*>(GetProcAddress(library, "createMarkerVSPlugin")));
  ASSERT_NE(nullptr, mark);

  const int pid = cvp_getpid();
  const MarkerPlaces host = hostMarkerPlaces();
  ASSERT_EQ(2, host.count);
  const struct Case {
    const char* what;
    bool publishedFirst;
    int kind;
    int port;
    const char* name;
  } cases[] = {
      {"no record yet", false, kMarkerKindPlugin, 0, ""},
      {"published as a Java agent", true, kMarkerKindJavaAgent | kMarkerKindPlugin, 7, "ide"},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < host.count; i++) {
      MarkerArea area(host.places[i]);
      ASSERT_TRUE(area.isAttached()) << area.attachError().c_str();
      if (c.publishedFirst) {
        ASSERT_EQ(MarkerStatus::DONE, area.publish(pid, 7, kMarkerKindJavaAgent, "ide")) << c.what;
      } else {
        KSet<int> seen(16);
        KVector<MarkerEntry> entries(4);
        ASSERT_EQ(MarkerStatus::DONE, area.collect(-1, &seen, &entries));
        ASSERT_EQ(nullptr, recordOf(entries, pid)) << c.what << ": " << host.places[i].areaName;
      }
    }
    mark();
    for (int i = 0; i < host.count; i++) {
      MarkerArea area(host.places[i]);
      KSet<int> seen(16);
      KVector<MarkerEntry> entries(4);
      ASSERT_EQ(MarkerStatus::DONE, area.collect(kMarkerKindPlugin, &seen, &entries)) << c.what;
      const MarkerEntry* record = recordOf(entries, pid);
      ASSERT_NE(nullptr, record) << c.what << ": " << host.places[i].areaName;
      EXPECT_EQ(c.kind, record->kind) << c.what;
      EXPECT_EQ(c.port, record->port) << c.what;
      EXPECT_STREQ(c.name, record->sessionName) << c.what;
    }
  }
}

}  // namespace
