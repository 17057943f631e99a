# Script mode: javac --release 8, a check that the classes the agent parses
# itself contain no invokedynamic, then a stored jar.
file(REMOVE_RECURSE ${CLASSES})
file(MAKE_DIRECTORY ${CLASSES})
execute_process(
  COMMAND ${JAVAC} ${TOOL_OPTIONS} --release 8 -encoding UTF-8 -Xlint:all -Xlint:-options -Werror -g -d ${CLASSES} @${SOURCES}
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "javac failed")
endif()

# The class-load hook and the Callback patcher parse Callback, Calibration*
# and the probe classes with the agent's own class reader; lambdas and
# indified string concatenation would bring constant-pool kinds and
# bootstrap methods into them that have no business there.
file(GLOB_RECURSE _parsed
  ${CLASSES}/com/corvane/runtime/Callback*.class
  ${CLASSES}/com/corvane/runtime/Calibration*.class
  ${CLASSES}/com/corvane/probes/*.class)
if(_parsed)
  execute_process(COMMAND ${JAVAP} ${TOOL_OPTIONS} -c -p ${_parsed} OUTPUT_VARIABLE _code RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "javap failed")
  endif()
  if(_code MATCHES "invokedynamic")
    message(FATAL_ERROR "Callback, Calibration and probe classes must not use invokedynamic (lambdas, indified string concatenation)")
  endif()
endif()

file(REMOVE ${ARCHIVE})
execute_process(COMMAND ${JAR} ${TOOL_OPTIONS} --create --no-compress --file ${ARCHIVE} -C ${CLASSES} .
                RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "jar failed")
endif()
