# Unit tests of the Windows cross-build, run under wine by ctest (the
# toolchain file sets wine as the emulator of the x64 build). The portable
# unit tests of foundation, database and class-file model run as they are;
# tests/windows holds the tests of the Windows platform layer. Each program
# is one ctest test: every wine start costs, and the programs print their
# failing cases themselves.
#
# GoogleTest is built from the sources Debian's googletest package installs.

set(_cvp_gtest_source /usr/src/googletest)
if(NOT EXISTS ${_cvp_gtest_source}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${_cvp_gtest_source} (package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${_cvp_gtest_source} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

set(_cvp_tests ${CMAKE_SOURCE_DIR}/tests)
# The GoogleTest headers parsed once for all test programs, as on Linux
# (tests/CMakeLists.txt).
add_executable(cvp_test_headers ${_cvp_tests}/support/TestHeaders.cpp)
target_link_libraries(cvp_test_headers PRIVATE gtest gtest_main gmock)
target_precompile_headers(cvp_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h> <atomic> <memory> <string>
                          <thread> <vector>)
cvp_test_program_optimisation(cvp_test_headers)
set(CVP_WINDOWS_TEST_PROGRAMS)
function(cvp_add_windows_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} gtest gtest_main gmock)
  target_precompile_headers(${name} REUSE_FROM cvp_test_headers)
  cvp_test_program_optimisation(${name})
  cvp_test_program_unity(${name})
  set(CVP_WINDOWS_TEST_PROGRAMS ${CVP_WINDOWS_TEST_PROGRAMS} ${name} PARENT_SCOPE)
endfunction()

cvp_add_windows_gtest(win_foundation_tests
  SOURCES ${_cvp_tests}/foundation/KStringTest.cpp
          ${_cvp_tests}/foundation/KMapTest.cpp
          ${_cvp_tests}/foundation/ModifiedUTF8Test.cpp
          ${_cvp_tests}/foundation/WriterFileTest.cpp ${_cvp_tests}/foundation/ThreadClocksTest.cpp
  LIBS cvp_foundation)
cvp_add_windows_gtest(win_database_tests
  SOURCES ${_cvp_tests}/database/ChunkStorageTest.cpp ${_cvp_tests}/database/UserTableTest.cpp
          ${_cvp_tests}/database/StringPoolTest.cpp ${_cvp_tests}/database/DBTest.cpp
          ${_cvp_tests}/database/J2EEIndexTest.cpp
  LIBS cvp_database cvp_engines)
# The engines' tests that need no JVM: tracing with clocks and counters past
# 32 bits, where a long would cut them here; the calibration's rounds on the
# Windows clock.
cvp_add_windows_gtest(win_engines_tests
  SOURCES ${_cvp_tests}/engines/CallCostCalibrationTest.cpp ${_cvp_tests}/engines/CallTreeTest.cpp ${_cvp_tests}/engines/CPUTracerTest.cpp
          ${_cvp_tests}/engines/FilterTest.cpp ${_cvp_tests}/engines/MethodRegistryTest.cpp
          ${_cvp_tests}/engines/ThreadFrameIndexTest.cpp ${_cvp_tests}/engines/ThreadInfoTest.cpp
          ${_cvp_tests}/engines/SamplerTest.cpp ${_cvp_tests}/engines/WallTimeCorrectorTest.cpp
          ${_cvp_tests}/engines/TelemetryHelperTest.cpp
  LIBS cvp_engines)
# The probe archives' zip reader on an archive past 2 GB; the class path's
# gate against pipes and devices.
cvp_add_windows_gtest(win_probes_tests
  SOURCES ${_cvp_tests}/windows/probes/ZipArchivePastTwoGigabytesTest.cpp
          ${_cvp_tests}/windows/probes/ClassPathElementsTest.cpp
  LIBS cvp_probes)
# The class-file model's own tests; those that need a JVM-made fixture or the
# verifier harness stay on Linux.
set(_cvp_classfile_tests)
foreach(t ByteStreamTest ConstantPoolTest AttributeTest CodeAttributeTest MethodInfoTest ClassFileTest LegalNamesTest
          AnnotationsTest StackMapFramesTest J2EEMethodTest ClassBuilder)
  list(APPEND _cvp_classfile_tests ${_cvp_tests}/classfile/${t}.cpp)
endforeach()
cvp_add_windows_gtest(win_classfile_tests SOURCES ${_cvp_classfile_tests} LIBS cvp_classfile)
# The front end's arrays: the paged ones as on Linux, the file-backed ones
# with a test of the Windows files of their own; the out-of-memory box, and
# a database native's way to it under a cap on single allocations; the
# heap storage in both forms against each other (on x86 the file-backed form
# is the build's own).
cvp_add_windows_gtest(win_frontend_tests
  SOURCES ${_cvp_tests}/frontend/PagedArraysTest.cpp ${_cvp_tests}/windows/frontend/FileBackedArrayTest.cpp
          ${_cvp_tests}/windows/frontend/OutOfMemoryBoxTest.cpp ${_cvp_tests}/windows/frontend/AllocationCap.cpp
          ${_cvp_tests}/frontend/StorageFormsTest.cpp
  LIBS cvp_frontend)
# Kept out of the unity batches (cvp_test_program_unity): the graph fixture
# calls a function near(), which windows.h, read by the files before it,
# defines away; the program's operator new and delete stay in a file of
# their own. A file that does not read windows.h itself goes before those
# that do in a program's list, or out of the batches, for the same reason.
set_source_files_properties(${_cvp_tests}/frontend/StorageFormsTest.cpp ${_cvp_tests}/windows/frontend/AllocationCap.cpp
                            PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
# The agent's start-up without a JVM: what an option switches on below it.
cvp_add_windows_gtest(win_agent_tests
  SOURCES ${_cvp_tests}/windows/agent/ProcessMemoryTelemetryTest.cpp LIBS cvp_agent)
# Its own main (ChildProgram.cpp): the program is also the second process
# of the cross-process tests. It loads the built library too, to call an
# export as the programs that load it do.
file(GLOB _cvp_platform_tests ${_cvp_tests}/windows/*.cpp)
add_executable(win_platform_tests ${_cvp_platform_tests})
# The snapshot layer for the snapshot files a caller names.
target_link_libraries(win_platform_tests PRIVATE cvp_snapshot cvp_foundation gtest gmock)
target_compile_definitions(win_platform_tests PRIVATE CVP_AGENT_LIBRARY="$<TARGET_FILE:cvpagent>")
add_dependencies(win_platform_tests cvpagent)
# wmain: the arguments arrive as UTF-16.
target_link_options(win_platform_tests PRIVATE -municode)
target_precompile_headers(win_platform_tests REUSE_FROM cvp_test_headers)
cvp_test_program_optimisation(win_platform_tests)
cvp_test_program_unity(win_platform_tests)
list(APPEND CVP_WINDOWS_TEST_PROGRAMS win_platform_tests)

if(CMAKE_CROSSCOMPILING_EMULATOR)
  # A wine prefix of the build's own, made once before the first test
  # (wineboot takes most of a minute the first time). The x86 build may use
  # the x64 build's (scripts/test-windows.sh does): both are 64-bit prefixes.
  set(CVP_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "The wine prefix the tests run in")
  set(_cvp_wine_env WINEPREFIX=${CVP_WINE_PREFIX} WINEDEBUG=-all)
  get_filename_component(_cvp_wine_dir ${CMAKE_CROSSCOMPILING_EMULATOR} DIRECTORY)
  add_test(NAME win_wine_prefix COMMAND ${CMAKE_COMMAND} -E env ${_cvp_wine_env}
           ${CMAKE_CROSSCOMPILING_EMULATOR} wineboot --init)
  set_tests_properties(win_wine_prefix PROPERTIES FIXTURES_SETUP wine_prefix TIMEOUT 300 LABELS unit)
  foreach(program ${CVP_WINDOWS_TEST_PROGRAMS})
    add_test(NAME ${program} COMMAND ${program} ${CVP_WINDOWS_TEST_ARGS_${program}})
    set_tests_properties(${program} PROPERTIES ENVIRONMENT "${_cvp_wine_env}" FIXTURES_REQUIRED wine_prefix
                         TIMEOUT 300 LABELS unit)
  endforeach()
  # Text for a console: wine gives a program started on a terminal a console
  # of that terminal, and script(1) gives it a terminal.
  find_program(CVP_SCRIPT script)
  if(CVP_SCRIPT)
    add_test(NAME win_console_text
             COMMAND ${CVP_SCRIPT} -q -e -c
                     "${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:win_platform_tests> --gtest_filter=WindowsLogFile.Consoles*"
                     /dev/null)
    set_tests_properties(win_console_text PROPERTIES ENVIRONMENT "${_cvp_wine_env};CVP_TEST_CONSOLE=1"
                         FIXTURES_REQUIRED wine_prefix TIMEOUT 300 LABELS unit)
  endif()
endif()

# The export table: the names the JVM and the front end look up, undecorated
# on both architectures.
find_program(CVP_OBJDUMP NAMES ${CVP_WINDOWS_ARCH}-w64-mingw32-objdump objdump)
add_test(NAME win_exports
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CVP_OBJDUMP} -DLIBRARY=$<TARGET_FILE:cvpagent>
                 -P ${CMAKE_SOURCE_DIR}/tests/windows/CheckExports.cmake)
set_tests_properties(win_exports PROPERTIES TIMEOUT 60 LABELS unit)
# The import table: only DLLs every Windows has, so that the agent's DLL
# loads alone. The test programs are held to it too, which costs little.
set(_cvp_imported_files $<TARGET_FILE:cvpagent>)
foreach(program ${CVP_WINDOWS_TEST_PROGRAMS})
  list(APPEND _cvp_imported_files $<TARGET_FILE:${program}>)
endforeach()
add_test(NAME win_imports
         COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CVP_OBJDUMP} -P ${CMAKE_SOURCE_DIR}/tests/windows/CheckImports.cmake
                 ${_cvp_imported_files})
set_tests_properties(win_imports PROPERTIES TIMEOUT 60 LABELS unit)
