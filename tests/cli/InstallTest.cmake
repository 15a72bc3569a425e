# Installs the build into a throwaway prefix, checks what landed where, then builds a
# consumer program against the installed package through pkg-config and through
# find_package, and runs both and the installed tool. Each install component is installed
# alone too, and must hold just its own files.
cmake_minimum_required(VERSION 3.20)
foreach(var BUILD_DIR WORK_DIR CONSUMER_DIR LIBDIR BINDIR INCLUDEDIR MANDIR DATADIR C_COMPILER PKG_CONFIG)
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
set(Runtime_files
  "${LIBDIR}/libomruConfMgr.so.1.0.0" "${LIBDIR}/libomruConfMgr.so.1"
  "${MANDIR}/man5/omruConfMgr.5")
set(Development_files
  "${LIBDIR}/libomruConfMgr.so" "${INCLUDEDIR}/omruConfMgr.h" "${MANDIR}/man3/omruConfMgr.3"
  "${LIBDIR}/pkgconfig/omruConfMgr.pc"
  "${LIBDIR}/cmake/omruConfMgr/omruConfMgrConfig.cmake"
  "${LIBDIR}/cmake/omruConfMgr/omruConfMgrConfigVersion.cmake"
  "${LIBDIR}/cmake/omruConfMgr/omruConfMgrTargets.cmake")
set(Tool_files
  "${BINDIR}/omrucm" "${MANDIR}/man1/omrucm.1" "${DATADIR}/bash-completion/completions/omrucm")
foreach(component Runtime Development Tool)
  foreach(file IN LISTS ${component}_files)
    if(NOT EXISTS "${prefix}/${file}")
      message(FATAL_ERROR "not installed: ${prefix}/${file}")
    endif()
  endforeach()
  set(alone "${WORK_DIR}/${component}")
  run(${CMAKE_COMMAND} --install "${BUILD_DIR}" --prefix "${alone}" --component ${component})
  file(GLOB_RECURSE got LIST_DIRECTORIES false RELATIVE "${alone}" "${alone}/*")
  foreach(file IN LISTS got)
    # The CMake package's per-build-type file is named after the build type.
    if(NOT file IN_LIST ${component}_files AND NOT file MATCHES "/omruConfMgrTargets-[a-z]+\\.cmake$")
      message(FATAL_ERROR "component ${component} installs ${file}, which is not its own")
    endif()
  endforeach()
  foreach(file IN LISTS ${component}_files)
    if(NOT file IN_LIST got)
      message(FATAL_ERROR "component ${component} does not install ${file}")
    endif()
  endforeach()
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
if(pc_flags MATCHES "//")
  message(FATAL_ERROR "pkg-config gives a doubled slash: ${pc_flags}")
endif()
# The folders of the install, as they are: no way there through a parent folder.
if(NOT pc_flags STREQUAL "-I${prefix}/${INCLUDEDIR} -L${lib} -lomruConfMgr")
  message(FATAL_ERROR "pkg-config gives '${pc_flags}', not the install's own folders")
endif()
foreach(pair "tabledir=/var/lib/Kestrune/OMRU" "table=/var/lib/Kestrune/OMRU/ConflictTbl.xml"
    "implementationsdir=/etc/Kestrune/OMRU/registry/OMRU.GlobalRM/VendorSpecificRMs")
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 want)
  run(${CMAKE_COMMAND} -E env "PKG_CONFIG_PATH=${lib}/pkgconfig" "PKG_CONFIG_LIBDIR=${lib}/pkgconfig"
    ${PKG_CONFIG} --variable=${name} omruConfMgr)
  string(STRIP "${run_output}" got)
  if(NOT got STREQUAL want)
    message(FATAL_ERROR "pkg-config --variable=${name} gives '${got}', not '${want}'")
  endif()
endforeach()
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
