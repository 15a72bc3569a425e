# Installs the build into a throwaway prefix, checks what landed where, then builds a
# consumer program against the installed package through pkg-config and through
# find_package, and runs both and the installed tool.
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR LIBDIR BINDIR INCLUDEDIR MANDIR C_COMPILER PKG_CONFIG)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
set(appdata "${WORK_DIR}/appdata")
file(MAKE_DIRECTORY "${appdata}/Kestrune/OMRU")

run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${prefix}")

set(lib "${prefix}/${LIBDIR}")
foreach(file
    "${lib}/libomruConfMgr.so.1.0.0" "${lib}/libomruConfMgr.so.1" "${lib}/libomruConfMgr.so"
    "${prefix}/${INCLUDEDIR}/omruConfMgr.h" "${prefix}/${BINDIR}/omrucm"
    "${prefix}/${MANDIR}/man1/omrucm.1" "${lib}/pkgconfig/omruConfMgr.pc"
    "${lib}/cmake/omruConfMgr/omruConfMgrConfig.cmake"
    "${lib}/cmake/omruConfMgr/omruConfMgrConfigVersion.cmake")
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
foreach(link libomruConfMgr.so libomruConfMgr.so.1)
  if(NOT IS_SYMLINK "${lib}/${link}")
    message(FATAL_ERROR "${lib}/${link} is not a symbolic link")
  endif()
endforeach()

set(expected "table ${appdata}/Kestrune/OMRU/ConflictTbl.xml\n")

# pkg-config
run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${lib}/pkgconfig" "PKG_CONFIG_LIBDIR=${lib}/pkgconfig"
  ${PKG_CONFIG} --cflags --libs omruConfMgr)
string(STRIP "${run_output}" pc_flags)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
separate_arguments(extra_flags UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${C_COMPILER} ${extra_flags} "${CONSUMER_DIR}/consumer.c" ${pc_flags} -o "${WORK_DIR}/consumer-pc")
run(${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${lib}" "OMRU_COMMON_APPDATA=${appdata}" "${WORK_DIR}/consumer-pc")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "pkg-config consumer printed: ${run_output}")
endif()

# find_package
run(${CMAKE_COMMAND} -S "${CONSUMER_DIR}" -B "${WORK_DIR}/consumer-cmake"
  "-DCMAKE_PREFIX_PATH=${prefix}" "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build "${WORK_DIR}/consumer-cmake")
run(${CMAKE_COMMAND} -E env "OMRU_COMMON_APPDATA=${appdata}" "${WORK_DIR}/consumer-cmake/consumer")
if(NOT run_output STREQUAL expected)
  message(FATAL_ERROR "find_package consumer printed: ${run_output}")
endif()

# The installed tool finds the installed library by itself.
run(${CMAKE_COMMAND} -E env "OMRU_COMMON_APPDATA=${appdata}" "${prefix}/${BINDIR}/omrucm" path)
if(NOT run_output STREQUAL "${appdata}/Kestrune/OMRU/ConflictTbl.xml\n")
  message(FATAL_ERROR "installed omrucm path printed: ${run_output}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
message(STATUS "installed, consumed through pkg-config and find_package")
