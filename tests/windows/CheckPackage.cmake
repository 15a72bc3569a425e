# Makes the Windows ZIP package with CPack from the build tree and checks what it holds:
# the DLL and the tool side by side, both import libraries, the header and the licences.
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR CPACK PACKAGE WITH_TOOL)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

set(out "${BUILD_DIR}/package")
file(REMOVE_RECURSE "${out}")
execute_process(COMMAND "${CPACK}" --config "${BUILD_DIR}/CPackConfig.cmake" -G ZIP -B "${out}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE log ERROR_VARIABLE log)
set(zip "${out}/${PACKAGE}.zip")
if(NOT rc EQUAL 0 OR NOT EXISTS "${zip}")
  message(FATAL_ERROR "cpack failed (${rc}):\n${log}")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E tar tf "${zip}" RESULT_VARIABLE rc OUTPUT_VARIABLE listing)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot list ${zip}")
endif()
string(REPLACE "\n" ";" listing "${listing}")

set(wanted bin/omruConfMgr.dll lib/libomruConfMgr.dll.a lib/omruConfMgr.lib include/omruConfMgr.h
  lib/cmake/omruConfMgr/omruConfMgrConfig.cmake LICENSE.txt TinyXML-LICENSE.txt)
if(WITH_TOOL)
  list(APPEND wanted bin/omrucm.exe)
endif()
foreach(file IN LISTS wanted)
  if(NOT "${PACKAGE}/${file}" IN_LIST listing)
    message(FATAL_ERROR "${zip} lacks ${file}; it holds:\n${listing}")
  endif()
endforeach()
# Nothing of the tests goes into the package.
foreach(entry IN LISTS listing)
  if(entry MATCHES "(omru_|gtest|gmock|wineprefix)")
    message(FATAL_ERROR "${zip} holds ${entry}, which is no part of the package")
  endif()
endforeach()
message(STATUS "${zip} holds the DLL, the tool, both import libraries, the header and the licences")
