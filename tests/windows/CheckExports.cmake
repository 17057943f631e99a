# Fails unless the library exports the entry points the JVM and the front end
# look up, under their plain names (an x86 build must not export Name@bytes).
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE _table RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
foreach(name Agent_OnLoad JVM_OnLoad Agent_OnUnload Java_com_corvane_dotnet_NetNatives_profile
             Java_com_corvane_Natives_getHostID2 Java_com_corvane_Natives_createMutex
             Java_com_corvane_Natives_dbNcreateNativeDatabaseImpl createMarkerVSPlugin)
  if(NOT _table MATCHES "\\] ${name}\n")
    message(FATAL_ERROR "${LIBRARY} does not export ${name}")
  endif()
endforeach()
if(_table MATCHES "\\] [A-Za-z_]+@[0-9]+\n")
  message(FATAL_ERROR "${LIBRARY} exports a decorated name: ${CMAKE_MATCH_0}")
endif()
message(STATUS "exports of ${LIBRARY} as expected")
