# Runs one Java test program under -Xcheck:jni and fails when it exits
# non-zero or when the VM's JNI checker printed any warning: a warning means
# a native used JNI wrongly even if the results came out right.
# Arguments: JAVA, CLASSPATH, LIBRARY, MAIN, WORKDIR (the program's scratch
# directory, system property "cvp.workdir"); optionally JAVA_OPTIONS (a
# list, default -Xmx512m) and CHECK, a Python
# script run afterwards with WORKDIR as its argument, with PYTHON and READER
# (the snapshot reader's directory). Native access is granted up front, so
# that newer VMs do not warn about System.load itself.
if(NOT JAVA_OPTIONS)
  set(JAVA_OPTIONS -Xmx512m)
endif()
file(REMOVE_RECURSE ${WORKDIR})
file(MAKE_DIRECTORY ${WORKDIR})
execute_process(
  COMMAND ${JAVA} -Xcheck:jni --enable-native-access=ALL-UNNAMED ${JAVA_OPTIONS}
          -Dcvp.library=${LIBRARY} -Dcvp.workdir=${WORKDIR} -cp ${CLASSPATH} ${MAIN}
  OUTPUT_VARIABLE _out
  ERROR_VARIABLE _err
  RESULT_VARIABLE _rc)
message("${_out}${_err}")
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${MAIN} failed with exit status ${_rc}")
endif()
if("${_out}${_err}" MATCHES "WARNING")
  message(FATAL_ERROR "${MAIN}: the JNI checker printed a warning")
endif()
if(CHECK)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PYTHONPATH=${READER} PYTHONDONTWRITEBYTECODE=1 ${PYTHON} ${CHECK} ${WORKDIR}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${CHECK} failed with exit status ${_rc}")
  endif()
endif()
