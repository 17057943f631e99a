#ifndef CVP_PLATFORM_WINDOWS_PROBES_ZIPREADER_H
#define CVP_PLATFORM_WINDOWS_PROBES_ZIPREADER_H

// A zip archive read with zlib alone, for the build without minizip: the
// central directory gives the entries in the archive's order, each entry is
// read through its local header (stored or deflated), in 1024-byte pieces,
// and checked against its checksum and declared size. Zip64 archives and
// encrypted entries are not read. The archive's numbers are outside input:
// nothing is allocated from them, and every offset is checked against the
// file.
//
// Portable C++ over a FILE*, so that it is tested on every system.

#include <cstdint>
#include <cstdio>

#include "foundation/KString.h"
#include "foundation/KVector.h"

class ZipReader {
 public:
  // Takes the file (closes it). isOpen() is false when it holds no zip
  // archive this reader can read.
  explicit ZipReader(FILE* file);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  bool isOpen() const { return myFile != nullptr; }
  int entryCount() const { return myEntryCount; }
  // The stored name and declared uncompressed size of entry index; false
  // when its central directory record is damaged.
  bool describe(int index, KString* op_name, long long* op_size);
  // Appends the entry's bytes; true as ProbeArchive::readEntry says.
  bool read(int index, KVector<unsigned char>* op_bytes);

 private:
  struct Record {
    int method;
    int flags;
    unsigned long crc;
    unsigned long compressedSize;
    unsigned long size;
    int64_t localHeader;
  };
  bool findRecord(int index, Record* op_record, KString* op_name);
  bool readAt(int64_t offset, unsigned char* buffer, size_t length);

  FILE* myFile;
  // Offsets are 64-bit: an archive without zip64 may still reach 4 GB, past
  // what a long holds on Windows.
  int64_t myFileSize;
  int64_t myDirectoryOffset;
  int64_t myDirectoryEnd;
  int myEntryCount;
  int myCursorIndex;    // index of the record at myCursorOffset
  int64_t myCursorOffset;  // records are found by walking on from here
};

#endif
