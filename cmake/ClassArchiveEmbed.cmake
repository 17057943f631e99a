# Script mode: turns the class archive into a C++ source with its bytes, its
# size and the build stamp used in the extracted file's name.
file(READ ${ARCHIVE} _hex HEX)
string(LENGTH "${_hex}" _len)
math(EXPR _size "${_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
# 16 bytes a line (CMake's regular expressions have no counted repetition).
string(REPEAT "0x..," 16 _line)
string(REGEX REPLACE "(${_line})" "\\1\n  " _bytes "${_bytes}")
string(TIMESTAMP _stamp "%Y%m%d%H%M" UTC)
file(WRITE ${OUTPUT}.tmp
"// Generated from the class archive by cmake/ClassArchiveEmbed.cmake. Do not edit.
#include <cstddef>

extern const unsigned char ourCallbackJarBytes[];
extern const std::size_t ourCallbackJarSize;
extern const char ourCallbackJarStamp[];

alignas(16) const unsigned char ourCallbackJarBytes[] = {
  ${_bytes}
};
const std::size_t ourCallbackJarSize = ${_size};
const char ourCallbackJarStamp[] = \"${_stamp}\";
")
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
