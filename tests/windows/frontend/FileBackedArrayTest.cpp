// The front end's file-backed int arrays on Windows: the private directory
// of this user, new files only, growth through the mappings, removal at the
// end.

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "foundation/PlatformServices.h"
#include "frontend/BigIntArray32.h"
#include "platform/windows/WideText.h"

namespace {

int64_t fileSize(const KString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(toWideString(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// The access list of a file or directory in its string form.
KString daclOf(const KString& path) {
  DWORD needed = 0;
  GetFileSecurityW(toWideString(path).c_str(), DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
  if (needed == 0) return KString("?");
  std::string buffer(needed, '\0');
  if (!GetFileSecurityW(toWideString(path).c_str(), DACL_SECURITY_INFORMATION, &buffer[0], needed, &needed)) {
    return KString("?");
  }
  wchar_t* text = nullptr;
  if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(&buffer[0], SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
                                                            &text, nullptr)) {
    return KString("?");
  }
  KString result = wideToUtf8(text);
  LocalFree(text);
  return result;
}

KString parentOf(const KString& path) { return KString(path.substring(0, path.lastIndexOf('\\'))); }

class FileBackedArrayWindows : public testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH + 1];
    ASSERT_GT(GetTempPathW(MAX_PATH + 1, temp), 0u);
    myBase = wideToUtf8(temp) + "cvp-fbatest-" + KString(cvp_getpid()) + "-" +
             KString(static_cast<int64_t>(GetTickCount64()));
    ASSERT_TRUE(CreateDirectoryW(toWideString(myBase).c_str(), nullptr));
    BigIntArray32::setTempDirectory(myBase);
  }
  void TearDown() override {
    BigIntArray32::setTempDirectory(KString(""));
    removeTree(std::wstring(toWideString(myBase).c_str()));
  }
  static void removeTree(const std::wstring& directory) {
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((directory + L"\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = directory + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          removeTree(path);
        } else {
          DeleteFileW(path.c_str());
        }
      } while (FindNextFileW(search, &entry));
      FindClose(search);
    }
    RemoveDirectoryW(directory.c_str());
  }

  KString myBase;
};

TEST_F(FileBackedArrayWindows, NewFilesInAPrivateDirectoryRemovedAtTheEnd) {
  KString first;
  {
    BigIntArray32 a(KString("r-sc"), 0);
    // Planted at the next number: passed over, never opened.
    const KString directory = parentOf(a.getFileName());
    const KString prefix = directory + "\\cvptmp" + KString(cvp_getpid()) + "_r-sc";
    HANDLE planted = CreateFileW(toWideString(prefix + "2.ta").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, planted);
    CloseHandle(planted);
    BigIntArray32 b(KString("r-sc"), 0);
    first = a.getFileName();
    EXPECT_STREQ((prefix + "1.ta").c_str(), first.c_str());
    EXPECT_STREQ((prefix + "3.ta").c_str(), b.getFileName().c_str());
    EXPECT_EQ(0, fileSize(prefix + "2.ta"));
    EXPECT_EQ(BigIntArray32::PAGE_SIZE_BYTES, fileSize(first));

    // The directory lets in this user only, whatever the parent allows.
    const KString name(directory.substring(directory.lastIndexOf('\\') + 1));
    ASSERT_TRUE(name.startsWith("cvp-S-1-")) << name.c_str();
    const KString sid(name.substring(4));
    // (wine keeps no access lists: it shows one made from the Unix mode,
    // with SYSTEM beside the owner, and the parent's readable by everyone.)
    const KString dacl = daclOf(directory);
    EXPECT_NE(nullptr, strstr(dacl.c_str(), (KString("(A;OICI;FA;;;") + sid + ")").c_str())) << dacl.c_str();
    for (const char* other : {";WD)", ";BU)", ";AU)", ";BA)", ";BG)"}) {
      EXPECT_EQ(nullptr, strstr(dacl.c_str(), other)) << dacl.c_str();
    }
  }
  EXPECT_EQ(-1, fileSize(first));
}

TEST_F(FileBackedArrayWindows, AFileInPlaceOfTheDirectoryIsRefused) {
  KString directory;
  {
    BigIntArray32 made(KString("x"), 0);
    directory = parentOf(made.getFileName());
  }
  ASSERT_TRUE(RemoveDirectoryW(toWideString(directory).c_str()));
  HANDLE planted = CreateFileW(toWideString(directory).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, planted);
  CloseHandle(planted);
  try {
    BigIntArray32 a(KString("x"), 0);
    FAIL() << "a file was made in " << directory.c_str();
  } catch (const TempFileException& e) {
    EXPECT_NE(nullptr, strstr(e.reason.c_str(), "not a private directory")) << e.reason.c_str();
  }
}

TEST_F(FileBackedArrayWindows, GrowsThroughItsMappingsAndKeepsWhatWasWritten) {
  BigIntArray32 a(KString("g"), 0);
  EXPECT_EQ(0, a.get(77));
  // Pages beyond the first, a few more than one array may keep mapped, so
  // that pages are unmapped and mapped again between the writes and reads.
  a.setMappedPageCountLimit(2);
  const int pages = 5;
  for (int p = 0; p < pages; p++) {
    a.set(p * BigIntArray32::kPageInts + 3, 1000 + p);
  }
  EXPECT_EQ(int64_t(pages) * BigIntArray32::PAGE_SIZE_BYTES, fileSize(a.getFileName()));
  for (int p = 0; p < pages; p++) {
    EXPECT_EQ(1000 + p, a.get(p * BigIntArray32::kPageInts + 3)) << p;
    EXPECT_EQ(0, a.get(p * BigIntArray32::kPageInts + 4)) << p;
  }

  BigIntArray32 d(KString("d"), 0);
  d.setDefaultValue(1000, -1);
  EXPECT_EQ(-1, d.get(0));
  EXPECT_EQ(-1, d.get(999));
  EXPECT_EQ(0, d.get(1000));
}

}  // namespace
