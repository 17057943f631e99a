#ifndef CVP_TESTS_FRONTEND_FILEBACKEDSCRATCH_H
#define CVP_TESTS_FRONTEND_FILEBACKEDSCRATCH_H

// A directory of the test's own below the system's temporary directory for
// the backing files of file-backed arrays, removed with all it holds; the
// page pool gets its full size back at the end.

#include <filesystem>
#include <string>
#include <system_error>

#include "foundation/KString.h"
#include "foundation/PlatformServices.h"
#include "frontend/BigIntArray32.h"

class FileBackedScratch {
 public:
  FileBackedScratch() {
    static int counter = 0;
    myPath = std::filesystem::temp_directory_path() /
             ("cvp-heaptest-" + std::to_string(cvp_getpid()) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(myPath);
    BigIntArray32::setTempDirectory(KString(myPath.u8string().c_str()));
  }
  ~FileBackedScratch() {
    BigIntArray32::setTempDirectory(KString(""));
    if (BigIntArray32::getMappedBufferCount() == 0) BigIntArray32::setPoolSize(BigIntArray32::kPoolSize);
    std::error_code ignored;
    std::filesystem::remove_all(myPath, ignored);
  }
  FileBackedScratch(const FileBackedScratch&) = delete;
  FileBackedScratch& operator=(const FileBackedScratch&) = delete;

 private:
  std::filesystem::path myPath;
};

#endif
