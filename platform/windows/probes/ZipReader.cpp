/*
 * Finds the central directory from the end record and walks it with a cursor that moves forward
 * and rewinds only for an earlier index; read then follows one record to its local header and
 * copies or inflates the data while keeping a running CRC-32. Each offset taken from the archive
 * goes through readAt, which refuses any range not wholly inside the file. When the constructor
 * fails it closes the file and leaves the entry count at zero, so every later describe or read
 * fails.
 */
#include "platform/windows/probes/ZipReader.h"

#include <zlib.h>

namespace {

const unsigned long END_SIGNATURE = 0x06054b50;
const unsigned long RECORD_SIGNATURE = 0x02014b50;
const unsigned long LOCAL_SIGNATURE = 0x04034b50;
const int END_LENGTH = 22;
const int RECORD_LENGTH = 46;
const int LOCAL_LENGTH = 30;
const int MAX_COMMENT = 65535;
const int READ_PIECE = 1024;

// Little-endian fields, as the zip format stores them.
unsigned long u2(const unsigned char* p) { return p[0] | (static_cast<unsigned long>(p[1]) << 8); }
unsigned long u4(const unsigned char* p) { return u2(p) | (u2(p + 2) << 16); }

}  // namespace

ZipReader::ZipReader(FILE* file)
    : myFile(file), myFileSize(0), myDirectoryOffset(0), myDirectoryEnd(0), myEntryCount(0), myCursorIndex(0),
      myCursorOffset(0) {
  if (myFile == nullptr) {
    return;
  }
  // A file shorter than one end record (22 bytes), or a seek or tell that fails (ftello giving
  // -1), leaves ok false.
  bool ok = fseeko(myFile, 0, SEEK_END) == 0 && (myFileSize = ftello(myFile)) >= END_LENGTH;
  // The end record sits before a comment of at most 65535 bytes: the last
  // such record whose comment reaches exactly to the end of the file.
  int64_t tailStart = myFileSize > END_LENGTH + MAX_COMMENT ? myFileSize - END_LENGTH - MAX_COMMENT : 0;
  // Example: a 100000-byte file gives tailStart 100000 - 22 - 65535 = 34443 and tailLength 65557;
  // a 500-byte file is read whole from offset 0.
  int tailLength = ok ? static_cast<int>(myFileSize - tailStart) : 0;
  // Sized for the longest possible tail, so tailLength never overruns it.
  KVector<unsigned char> tail(END_LENGTH + MAX_COMMENT);
  ok = ok && readAt(tailStart, tail.data(), static_cast<size_t>(tailLength));
  int64_t end = -1;
  // Scanned from the back and stopped at the first match; a signature inside a comment is skipped
  // because its stated comment length does not reach exactly to the end of the tail.
  for (int i = tailLength - END_LENGTH; ok && i >= 0 && end < 0; i--) {
    const unsigned char* p = tail.data() + i;
    if (u4(p) != END_SIGNATURE || i + END_LENGTH + static_cast<int>(u2(p + 20)) != tailLength) {
      continue;
    }
    end = tailStart + i;
    // One disk only; 0xffff and 0xffffffff mark zip64 archives.
    unsigned long entries = u2(p + 10);
    unsigned long size = u4(p + 12);
    unsigned long offset = u4(p + 16);
    // The offset is checked against end before end - offset is taken, so the unsigned subtraction
    // cannot wrap. Example: end 1000, offset 900, size 100 passes; size 101 fails.
    ok = u2(p + 4) == 0 && u2(p + 6) == 0 && u2(p + 8) == entries && entries != 0xffff && offset != 0xffffffffUL &&
         offset <= static_cast<uint64_t>(end) && size <= static_cast<uint64_t>(end) - offset;
    // Set even when ok has just turned false; the failure branch below resets the count.
    myEntryCount = static_cast<int>(entries);
    myDirectoryOffset = static_cast<int64_t>(offset);
    myDirectoryEnd = static_cast<int64_t>(offset) + static_cast<int64_t>(size);
  }
  if (!ok || end < 0) {
    std::fclose(myFile);
    myFile = nullptr;
    myEntryCount = 0;
    return;
  }
  // The cursor starts on entry 0, the directory's first record.
  myCursorOffset = myDirectoryOffset;
}

ZipReader::~ZipReader() {
  if (myFile != nullptr) {
    std::fclose(myFile);
  }
}

bool ZipReader::readAt(int64_t offset, unsigned char* buffer, size_t length) {
  // The length is compared with the room left after offset rather than adding the two, so no sum
  // can overflow.
  if (offset < 0 || offset > myFileSize || static_cast<int64_t>(length) > myFileSize - offset) {
    return false;
  }
  return fseeko(myFile, offset, SEEK_SET) == 0 && std::fread(buffer, 1, length, myFile) == length;
}

// Records differ in length, so entry i is found by walking the directory
// from the last record found (entries are mostly asked for in order).
bool ZipReader::findRecord(int index, Record* op_record, KString* op_name) {
  if (myFile == nullptr || index < 0 || index >= myEntryCount) {
    return false;
  }
  // An earlier index rewinds the cursor, so a backward request costs a walk from entry 0.
  if (index < myCursorIndex) {
    myCursorIndex = 0;
    myCursorOffset = myDirectoryOffset;
  }
  unsigned char fixed[RECORD_LENGTH];
  for (;;) {
    // A record must fit wholly before the directory end; running past it or meeting a wrong
    // signature fails the lookup and leaves the cursor where it stopped.
    if (myCursorOffset > myDirectoryEnd - RECORD_LENGTH || !readAt(myCursorOffset, fixed, RECORD_LENGTH) ||
        u4(fixed) != RECORD_SIGNATURE) {
      return false;
    }
    // The cursor stays on the found record, so asking for the same index again needs no walk.
    if (myCursorIndex == index) {
      int nameLength = static_cast<int>(u2(fixed + 28));
      KVector<char> name(nameLength + 1);
      if (!readAt(myCursorOffset + RECORD_LENGTH, reinterpret_cast<unsigned char*>(name.data()),
                  static_cast<size_t>(nameLength))) {
        return false;
      }
      name.data()[nameLength] = 0;
      *op_name = KString(name.data());
      op_record->flags = static_cast<int>(u2(fixed + 8));
      op_record->method = static_cast<int>(u2(fixed + 10));
      op_record->crc = u4(fixed + 16);
      op_record->compressedSize = u4(fixed + 20);
      op_record->size = u4(fixed + 24);
      op_record->localHeader = static_cast<int64_t>(u4(fixed + 42));
      return true;
    }
    // Example: a name of 10 bytes, an extra field of 4 and no comment move the cursor 46 + 14 = 60
    // bytes.
    myCursorOffset += RECORD_LENGTH + static_cast<int64_t>(u2(fixed + 28) + u2(fixed + 30) + u2(fixed + 32));
    myCursorIndex++;
  }
}

bool ZipReader::describe(int index, KString* op_name, long long* op_size) {
  Record record;
  if (!findRecord(index, &record, op_name)) {
    return false;
  }
  *op_size = static_cast<long long>(record.size);
  return true;
}

bool ZipReader::read(int index, KVector<unsigned char>* op_bytes) {
  Record record;
  KString name;
  unsigned char local[LOCAL_LENGTH];
  // Encrypted entries (flag bit 0), sizes beyond int, and methods other than stored (0) and
  // deflate are refused before any data is read.
  if (!findRecord(index, &record, &name) || (record.flags & 1) != 0 || record.size > 0x7fffffffUL ||
      (record.method != 0 && record.method != Z_DEFLATED) || !readAt(record.localHeader, local, LOCAL_LENGTH) ||
      u4(local) != LOCAL_SIGNATURE) {
    return false;
  }
  // The local header's own name and extra lengths (offsets 26 and 28) are used, as they may differ
  // from the central record's.
  int64_t data = record.localHeader + LOCAL_LENGTH + static_cast<int64_t>(u2(local + 26) + u2(local + 28));
  if (data > myFileSize || static_cast<int64_t>(record.compressedSize) > myFileSize - data ||
      fseeko(myFile, data, SEEK_SET) != 0) {
    return false;
  }
  const int size = static_cast<int>(record.size);
  // Bytes are appended, so every size check below counts from what the vector already held.
  const int start = op_bytes->size();
  const bool deflated = record.method == Z_DEFLATED;
  unsigned long remaining = record.compressedSize;
  unsigned long crc = crc32(0L, Z_NULL, 0);
  unsigned char in[READ_PIECE];
  unsigned char out[READ_PIECE];
  z_stream stream = {};
  // Negative window bits select raw deflate data without a zlib header, the form zip stores.
  if (deflated && inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
    return false;
  }
  bool ok = true;
  bool ended = false;
  while (ok && !ended) {
    if (!deflated) {
      // Stored: the bytes as they are.
      size_t piece = remaining < READ_PIECE ? remaining : READ_PIECE;
      ok = std::fread(in, 1, piece, myFile) == piece;
      for (size_t i = 0; ok && i < piece; i++) {
        op_bytes->add(in[i]);
      }
      crc = crc32(crc, in, static_cast<uInt>(piece));
      remaining -= piece;
      ended = remaining == 0;
    } else {
      // New input is read only after zlib has used up the previous piece.
      if (stream.avail_in == 0 && remaining > 0) {
        size_t piece = remaining < READ_PIECE ? remaining : READ_PIECE;
        if (std::fread(in, 1, piece, myFile) != piece) {
          ok = false;
          break;
        }
        remaining -= piece;
        stream.next_in = in;
        stream.avail_in = static_cast<uInt>(piece);
      }
      stream.next_out = out;
      stream.avail_out = READ_PIECE;
      int status = inflate(&stream, Z_NO_FLUSH);
      int produced = READ_PIECE - static_cast<int>(stream.avail_out);
      for (int i = 0; i < produced; i++) {
        op_bytes->add(out[i]);
      }
      crc = crc32(crc, out, static_cast<uInt>(produced));
      if (status == Z_STREAM_END) {
        ended = true;
      } else if (status != Z_OK && !(status == Z_BUF_ERROR && produced > 0)) {
        ok = false;  // damaged data, or the compressed bytes ran out early
      }
    }
    // More than declared: damaged or hostile, stopped before it grows on.
    if (op_bytes->size() - start > size) {
      ok = false;
    }
  }
  if (deflated) {
    inflateEnd(&stream);
  }
  // Success needs a clean loop, exactly the declared size and the central record's CRC; on failure
  // the bytes already appended stay in op_bytes.
  return ok && op_bytes->size() - start == size && crc == record.crc;
}
