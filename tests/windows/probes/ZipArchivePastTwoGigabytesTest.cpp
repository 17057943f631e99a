// The zip reader on an archive that passes 2 GB: without zip64 an archive
// may reach 4 GB, and its offsets past 2^31 do not fit the 32 bits of a long
// here. The archive is mostly a hole (a sparse file where the file system
// has them): one stored entry at the start, one past 2 GB, the directory
// after both.

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/windows/probes/ZipReader.h"

namespace {

// Builds a byte buffer field by field, least significant byte first as ZIP records are laid out,
// and returns itself so that fields chain.
class LittleEndian {
 public:
  LittleEndian& u2(uint32_t v) { return put(v, 2); }
  LittleEndian& u4(uint32_t v) { return put(v, 4); }
  LittleEndian& text(const std::string& s) {
    myBytes.insert(myBytes.end(), s.begin(), s.end());
    return *this;
  }
  const std::vector<char>& bytes() const { return myBytes; }

 private:
  // Appends the low size bytes of v, lowest first: u2(0x1234) appends 0x34, then 0x12, and higher
  // bytes are dropped.
  LittleEndian& put(uint32_t v, int size) {
    for (int i = 0; i < size; i++) myBytes.push_back(static_cast<char>(v >> (8 * i)));
    return *this;
  }
  std::vector<char> myBytes;
};

// Kept uncompressed, so its data appears in the archive as is and both its sizes equal
// data.size().
struct StoredEntry {
  std::string name;
  std::string data;
  uint32_t offset;  // of its local header
  // zlib's CRC-32 of the data, starting from 0; the local header and the central record carry the
  // same value.
  uint32_t crc() const { return crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())); }
};

// With no extra field the header takes 30 bytes, followed directly by the name and the data.
LittleEndian localHeader(const StoredEntry& e) {
  LittleEndian out;
  out.u4(0x04034b50).u2(10).u2(0).u2(0).u2(0).u2(0).u4(e.crc());
  out.u4(static_cast<uint32_t>(e.data.size())).u4(static_cast<uint32_t>(e.data.size()));
  out.u2(static_cast<uint32_t>(e.name.size())).u2(0).text(e.name).text(e.data);
  return out;
}

// Appended to the directory; e.offset is where the reader must seek to find the entry's local
// header.
void centralRecord(LittleEndian& out, const StoredEntry& e) {
  out.u4(0x02014b50).u2(20).u2(10).u2(0).u2(0).u2(0).u2(0).u4(e.crc());
  out.u4(static_cast<uint32_t>(e.data.size())).u4(static_cast<uint32_t>(e.data.size()));
  out.u2(static_cast<uint32_t>(e.name.size())).u2(0).u2(0).u2(0).u2(0).u4(0).u4(e.offset).text(e.name);
}

// Seeks with a 64-bit position so that offsets past 2^31 are reached, and fails on a failed seek,
// a failed write or a short write.
bool writeAt(HANDLE file, int64_t offset, const std::vector<char>& bytes) {
  LARGE_INTEGER at;
  at.QuadPart = offset;
  DWORD written = 0;
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
         WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

}  // namespace

TEST(ZipArchivePastTwoGigabytes, EntriesOnBothSidesOfTwoGigabytesAreRead) {
  wchar_t temp[MAX_PATH + 1] = {0};
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring path = std::wstring(temp) + L"cvp-large-" + std::to_wstring(GetCurrentProcessId()) + L".zip";
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  DWORD ignored = 0;
  // The result is ignored: without sparse support the gap before the second entry still reads as
  // zeros.
  DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);  // best effort

  StoredEntry first = {"first.txt", "near the start", 0};
  // 2^31 + 4096 = 2147487744, which is 4097 past the largest signed 32-bit value.
  StoredEntry second = {"second.txt", "past two gigabytes", (1u << 31) + 4096};
  LittleEndian directory;
  centralRecord(directory, first);
  centralRecord(directory, second);
  const std::vector<char> secondHeader = localHeader(second).bytes();
  // The second header is 30 + 10 + 18 = 58 bytes, so the directory starts at 2147487802.
  const uint32_t directoryOffset = second.offset + static_cast<uint32_t>(secondHeader.size());
  LittleEndian end;
  // Disk numbers 0, two entries on this disk and two in all, then the directory's size and offset
  // and an empty comment. It is written last, at the file's end.
  end.u4(0x06054b50).u2(0).u2(0).u2(2).u2(2).u4(static_cast<uint32_t>(directory.bytes().size()));
  end.u4(directoryOffset).u2(0);
  const bool written = writeAt(file, first.offset, localHeader(first).bytes()) &&
                       writeAt(file, second.offset, secondHeader) &&
                       writeAt(file, directoryOffset, directory.bytes()) &&
                       writeAt(file, directoryOffset + directory.bytes().size(), end.bytes());
  // Closed before the assertion, since a failed ASSERT returns from the test.
  CloseHandle(file);
  ASSERT_TRUE(written);

  {
    // The braces end the reader's life before DeleteFileW runs.
    ZipReader reader(_wfopen(path.c_str(), L"rb"));
    ASSERT_TRUE(reader.isOpen());
    ASSERT_EQ(2, reader.entryCount());
    const StoredEntry* expected[] = {&first, &second};
    for (int i = 0; i < 2; i++) {
      KString name;
      long long size = -1;
      ASSERT_TRUE(reader.describe(i, &name, &size)) << i;
      EXPECT_STREQ(expected[i]->name.c_str(), name.c_str());
      EXPECT_EQ(static_cast<long long>(expected[i]->data.size()), size);
      KVector<unsigned char> bytes(16);
      ASSERT_TRUE(reader.read(i, &bytes)) << expected[i]->name;
      EXPECT_EQ(expected[i]->data, std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    }
  }
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}
