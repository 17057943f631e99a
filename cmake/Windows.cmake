# What the Windows build changes in the layer table's build (included from
# CMakeLists.txt when cross-building with cmake/toolchains/mingw-w64.cmake).
#
# The platform services are the one place the systems differ: the Linux forms
# of foundation (files named *Linux.cpp) are left out and the Windows forms in
# platform/windows/ are compiled into the foundation layer instead, behind the
# same headers.

set(CVP_WINDOWS_EXCLUDED_SOURCES "Linux\\.cpp$")
file(GLOB CVP_WINDOWS_SOURCES_foundation CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/*.cpp)
# The Windows form of a higher layer's file sits in a folder of that layer's
# name and is built into it.
file(GLOB CVP_WINDOWS_SOURCES_probes CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/probes/*.cpp)
file(GLOB CVP_WINDOWS_SOURCES_agent CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/agent/*.cpp)
file(GLOB CVP_WINDOWS_SOURCES_frontend CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/platform/windows/frontend/*.cpp)

# The benchmarks need Google Benchmark, which has no mingw build here.
set(CVP_BENCHMARKS OFF)

# rpcrt4: sequential UUIDs (host id); userenv: the profile directory;
# shlwapi: path tests; advapi32: tokens and security descriptors; ws2_32: the
# socket writer; psapi: process memory counters.
set(CVP_SYSTEM_LIBS ZLIB::ZLIB rpcrt4 userenv shlwapi advapi32 ws2_32 psapi)

# Weak definitions do not resolve across objects in the PE linker: see
# foundation/Replaceable.h.
add_compile_definitions(CVP_REPLACEABLE=)
# 64-bit file offsets for lseek and off_t in the shared code, as on Linux.
add_compile_definitions(WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE _WIN32_WINNT=0x0601 _FILE_OFFSET_BITS=64)

# cvpagent.dll, not libcvpagent.dll: the JVM is given the file by name
# (-agentpath) and System.loadLibrary("cvpagent") looks for cvpagent.dll.
# On x86 the JNI and JVMTI entry points are __stdcall, which the GNU linker
# would export as Name@bytes; --kill-at exports the plain names, which the
# JVM looks up (besides the decorated form) for agents and natives alike.
function(cvp_windows_library_properties target)
  set_target_properties(${target} PROPERTIES PREFIX "")
  if(CVP_WINDOWS_ARCH STREQUAL "i686")
    target_link_options(${target} PRIVATE -Wl,--kill-at)
  endif()
endfunction()
