# Run as a build step (cmake -P) for one layer: every #include "<folder>/..."
# of the layer's sources must name the layer itself, a layer it may use, or a
# folder that is not a layer. Any other include fails the build, listing
# file, line and the include.
#
#   -DLAYER=<folder> -DUSES=<a|b|...> -DLAYERS=<all|layers|...>
#   -DSOURCE_DIR=<repository> -DSTAMP=<file written on success>

string(REPLACE "|" ";" _uses "${USES}")
string(REPLACE "|" ";" _layers "${LAYERS}")
file(GLOB_RECURSE _files ${SOURCE_DIR}/${LAYER}/*.h ${SOURCE_DIR}/${LAYER}/*.cpp)
set(_wrong "")
foreach(_file ${_files})
  file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"[A-Za-z_]+/")
  foreach(_line ${_lines})
    string(REGEX MATCH "\"([A-Za-z_]+)/" _match "${_line}")
    set(_folder "${CMAKE_MATCH_1}")
    if(_folder STREQUAL LAYER)
      continue()
    endif()
    list(FIND _layers "${_folder}" _isLayer)
    list(FIND _uses "${_folder}" _isUsed)
    if(_isLayer GREATER -1 AND _isUsed EQUAL -1)
      file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
      string(STRIP "${_line}" _line)
      string(APPEND _wrong "  ${_rel}: ${_line}\n")
    endif()
  endforeach()
endforeach()
if(NOT _wrong STREQUAL "")
  string(REPLACE "|" ", " _allowed "${USES}")
  if(_allowed STREQUAL "")
    set(_allowed "nothing of ours")
  endif()
  message(FATAL_ERROR "layer ${LAYER} may include only ${_allowed}; wrong includes:\n${_wrong}")
endif()
file(WRITE ${STAMP} "ok\n")
