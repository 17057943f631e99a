# Cross-builds cvpagent.dll for Windows on a Debian machine with the mingw-w64
# compilers (packages g++-mingw-w64-x86-64 and g++-mingw-w64-i686; their
# -posix variants, whose C++ runtime has std::thread and std::mutex).
#
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake
#   cmake -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64.cmake -DCVP_WINDOWS_ARCH=i686
#
# CVP_WINDOWS_ARCH: x86_64 (default, Windows x64) or i686 (Windows x86).
# zlib comes from libz-mingw-w64-dev, installed below the compilers' sysroot,
# and is linked statically (below).
set(CMAKE_SYSTEM_NAME Windows)
if(NOT CVP_WINDOWS_ARCH)
  set(CVP_WINDOWS_ARCH x86_64)
endif()
# try_compile projects read this file again; hand them the architecture.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CVP_WINDOWS_ARCH)
set(CMAKE_SYSTEM_PROCESSOR ${CVP_WINDOWS_ARCH})
set(_cvp_triple ${CVP_WINDOWS_ARCH}-w64-mingw32)

set(CMAKE_C_COMPILER ${_cvp_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_cvp_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_cvp_triple}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${_cvp_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ run-times are linked statically, so the library needs no
# mingw DLL beside it on a Windows machine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
# zlib as well: libz-mingw-w64-dev ships libz.a beside libz.dll.a, the import
# library of a zlib1.dll that no Windows has (wine brings its own, so the
# tests would not notice; the win_imports test does). -static does not
# reach a library named by its full path, so the search must find libz.a.
# A build directory configured before keeps the import library in its cache
# and looks again.
set(ZLIB_USE_STATIC_LIBS ON)
if(ZLIB_LIBRARY_RELEASE MATCHES "\\.dll\\.a$")
  unset(ZLIB_LIBRARY_RELEASE CACHE)
endif()

# The tests of both builds run under wine64 (ctest uses it as the emulator)
# in a 64-bit prefix: it hands x86 programs to wine's 32-bit loader, so they
# run as an x86 JVM mostly does, as a 32-bit process on 64-bit Windows.
# (/usr/bin/wine starts the 32-bit loader whenever wine32 is installed,
# which cannot run x64 programs.)
find_program(CVP_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(CVP_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CVP_WINE})
endif()
