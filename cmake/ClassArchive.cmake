# The agent's own Java classes (resources/java) are compiled for Java 8,
# packed as a stored (uncompressed) jar and embedded into the library as a
# byte array. The agent writes them out at start-up and puts them on the
# bootstrap class path.
#
#   CVP_CLASS_ARCHIVE      the jar (build tree)
#   CVP_CLASS_ARCHIVE_DIR  the compiled classes, for tests that need them
#   cvp_classarchive       static library with the embedded bytes; cvp_agent
#                          links it, and the shared library gets its objects
#                          through CVP_EXTRA_LIBRARY_SOURCES.

file(GLOB_RECURSE CVP_JAVA_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/java/*.java)
set(CVP_CLASS_ARCHIVE_DIR ${CMAKE_BINARY_DIR}/classarchive/classes)
set(CVP_CLASS_ARCHIVE ${CMAKE_BINARY_DIR}/classarchive/cvp.jar)
set(_cvp_archive_cpp ${CMAKE_BINARY_DIR}/generated/ClassArchiveData.cpp)
# javac reads the source list from a file: one path a line, no quoting trouble.
string(REPLACE ";" "\n" _cvp_java_list "${CVP_JAVA_SOURCES}")
file(WRITE ${CMAKE_BINARY_DIR}/classarchive/sources.txt "${_cvp_java_list}\n")

add_custom_command(
  OUTPUT ${CVP_CLASS_ARCHIVE}
  COMMAND ${CMAKE_COMMAND}
          -DJAVAC=${JAVAC_EXECUTABLE} -DJAR=${JAR_EXECUTABLE} -DJAVAP=${JDK_HOME}/bin/javap
          -DTOOL_OPTIONS=${CVP_JAVA_TOOL_OPTIONS}
          -DCLASSES=${CVP_CLASS_ARCHIVE_DIR} -DARCHIVE=${CVP_CLASS_ARCHIVE}
          -DSOURCES=${CMAKE_BINARY_DIR}/classarchive/sources.txt
          -P ${CMAKE_SOURCE_DIR}/cmake/ClassArchiveBuild.cmake
  DEPENDS ${CVP_JAVA_SOURCES} ${CMAKE_SOURCE_DIR}/cmake/ClassArchiveBuild.cmake
  COMMENT "Compiling the agent's Java classes into the class archive"
  VERBATIM)

add_custom_command(
  OUTPUT ${_cvp_archive_cpp}
  COMMAND ${CMAKE_COMMAND} -DARCHIVE=${CVP_CLASS_ARCHIVE} -DOUTPUT=${_cvp_archive_cpp}
          -P ${CMAKE_SOURCE_DIR}/cmake/ClassArchiveEmbed.cmake
  DEPENDS ${CVP_CLASS_ARCHIVE} ${CMAKE_SOURCE_DIR}/cmake/ClassArchiveEmbed.cmake
  COMMENT "Embedding the class archive"
  VERBATIM)

add_custom_target(cvp_classarchive_jar DEPENDS ${CVP_CLASS_ARCHIVE})
add_library(cvp_classarchive_obj OBJECT ${_cvp_archive_cpp})
# The jar's rule is reachable through both targets; with the Makefile
# generator each would run it on its own, two javac runs writing one jar at
# once. Ordering the targets leaves one run.
add_dependencies(cvp_classarchive_obj cvp_classarchive_jar)
add_library(cvp_classarchive STATIC $<TARGET_OBJECTS:cvp_classarchive_obj>)
list(APPEND CVP_EXTRA_LIBRARY_SOURCES $<TARGET_OBJECTS:cvp_classarchive_obj>)
if(TARGET cvp_agent)
  target_link_libraries(cvp_agent PUBLIC cvp_classarchive)
endif()
