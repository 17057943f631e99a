// The message box the database natives show on Windows when memory runs out,
// through a box that records its call instead of waiting for a click.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "frontend/OutOfMemoryNotice.h"
#include "platform/windows/frontend/OutOfMemoryBox.h"

namespace {

struct ShownBox {
  int calls = 0;
  HWND owner = reinterpret_cast<HWND>(1);
  std::wstring text;
  std::wstring title;
  UINT type = 0;
} ourShown;

int WINAPI recordBox(HWND owner, LPCWSTR text, LPCWSTR title, UINT type) {
  ourShown.calls++;
  ourShown.owner = owner;
  ourShown.text = text;
  ourShown.title = title;
  ourShown.type = type;
  return IDOK;
}

TEST(OutOfMemoryBox, TellsTheUserWhereToGetHelp) {
  setOutOfMemoryBox(recordBox);
  showOutOfMemoryNotice();
  setOutOfMemoryBox(nullptr);
  ASSERT_EQ(1, ourShown.calls);
  EXPECT_EQ(nullptr, ourShown.owner) << "no owner window";
  EXPECT_EQ(L"Corvane Java Profiler 9.0.8", ourShown.title);
  EXPECT_EQ(0u, ourShown.text.rfind(L"Out of memory.\n\nPlease contact ", 0));
  EXPECT_NE(std::wstring::npos, ourShown.text.find(L'@')) << "an e-mail address";
  EXPECT_EQ(static_cast<UINT>(MB_ICONERROR), ourShown.type & MB_ICONMASK);
  EXPECT_EQ(static_cast<UINT>(MB_OK), ourShown.type & MB_TYPEMASK);
  EXPECT_EQ(0u, ourShown.type & (MB_SYSTEMMODAL | MB_TASKMODAL)) << "modal to the calling thread only";
}

}  // namespace
