# Fails when a program or library of the build imports a DLL that is not part
# of every Windows (7 and later): the agent's DLL is copied alone onto
# machines that have nothing else installed, and the JVM cannot load it when
# a DLL it names is missing. wine has DLLs of its own that Windows lacks
# (zlib1.dll among them), so a test run under wine would not notice.
#   cmake -DOBJDUMP=<objdump> -P CheckImports.cmake <file>...
cmake_minimum_required(VERSION 3.18)

# The universal C run-time (ucrtbase.dll, api-ms-win-crt-*) is left out on
# purpose: Windows 7 and 8.1 have it only with an update installed.
set(_system advapi32 bcrypt comctl32 comdlg32 crypt32 dbghelp gdi32 iphlpapi kernel32 msvcrt mswsock netapi32 ntdll
            ole32 oleaut32 powrprof psapi rpcrt4 secur32 setupapi shell32 shlwapi user32 userenv uxtheme version
            winmm wintrust ws2_32 wtsapi32)
# The files follow the script's name on the command line.
set(_files)
set(_after_script FALSE)
math(EXPR _last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${_last})
  if(_after_script)
    list(APPEND _files "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "-P")
    math(EXPR _script "${i} + 1")
  elseif(DEFINED _script AND i EQUAL _script)
    set(_after_script TRUE)
  endif()
endforeach()
if(NOT _files)
  message(FATAL_ERROR "no files to check")
endif()
foreach(file ${_files})
  execute_process(COMMAND ${OBJDUMP} -p "${file}" OUTPUT_VARIABLE _table RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} -p ${file} failed")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\n]+" _lines "${_table}")
  if(NOT _lines)
    # Every Windows program imports kernel32 at least: an empty list means
    # the table's form was not understood, not that all is well.
    message(FATAL_ERROR "no imports found in ${file}")
  endif()
  set(_names)
  set(_foreign)
  foreach(line ${_lines})
    string(REGEX REPLACE "^DLL Name: *" "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND _names ${name})
    string(TOLOWER "${name}" lower)
    string(REGEX REPLACE "\\.dll$" "" lower "${lower}")
    if(NOT lower IN_LIST _system)
      list(APPEND _foreign ${name})
    endif()
  endforeach()
  string(REPLACE ";" " " _names "${_names}")
  if(_foreign)
    string(REPLACE ";" " " _foreign "${_foreign}")
    message(FATAL_ERROR "${file} imports ${_foreign}, which Windows does not have (all imports: ${_names})")
  endif()
  message(STATUS "${file} imports only system DLLs: ${_names}")
endforeach()
