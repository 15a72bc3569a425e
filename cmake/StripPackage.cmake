# Run by CPack on the files staged for the Windows ZIP, before it packs them
# (CPACK_PRE_BUILD_SCRIPTS): each DLL and program leaves its debug information in a file of
# its own, NAME.debug, is stripped, and names that file in a debug link. The .debug files
# go into a second ZIP beside the package, laid out like it, so that unpacking both into
# one folder puts each one beside its binary, where the debugger looks.
foreach(var CPACK_TEMPORARY_DIRECTORY CPACK_PACKAGE_DIRECTORY CPACK_PACKAGE_FILE_NAME
    CPACK_OMRU_OBJCOPY CPACK_OMRU_STRIP CPACK_OMRU_DEBUG_PACKAGE)
  if(NOT ${var})
    message(FATAL_ERROR "${var} is not set")
  endif()
endforeach()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}): ${ARGN}\n${out}")
  endif()
endfunction()

set(debug_top "${CPACK_PACKAGE_DIRECTORY}/_debug")
set(debug_bin "${debug_top}/${CPACK_PACKAGE_FILE_NAME}/bin")
file(REMOVE_RECURSE "${debug_top}")
file(MAKE_DIRECTORY "${debug_bin}")
file(GLOB binaries "${CPACK_TEMPORARY_DIRECTORY}/bin/*.dll" "${CPACK_TEMPORARY_DIRECTORY}/bin/*.exe")
if(NOT binaries)
  message(FATAL_ERROR "no DLL or program staged in ${CPACK_TEMPORARY_DIRECTORY}/bin")
endif()
foreach(binary IN LISTS binaries)
  get_filename_component(name "${binary}" NAME)
  set(debug "${debug_bin}/${name}.debug")
  run("${CPACK_OMRU_OBJCOPY}" --only-keep-debug "${binary}" "${debug}")
  # As the linker's -s would: Windows loads a DLL through its export, import and
  # relocation tables, none of which is a symbol.
  run("${CPACK_OMRU_STRIP}" --strip-all "${binary}")
  run("${CPACK_OMRU_OBJCOPY}" "--add-gnu-debuglink=${debug}" "${binary}")
endforeach()

set(debug_zip "${CPACK_PACKAGE_DIRECTORY}/${CPACK_OMRU_DEBUG_PACKAGE}.zip")
file(REMOVE "${debug_zip}")
execute_process(COMMAND "${CMAKE_COMMAND}" -E tar cf "${debug_zip}" --format=zip "${CPACK_PACKAGE_FILE_NAME}"
  WORKING_DIRECTORY "${debug_top}" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cannot make ${debug_zip}")
endif()
file(REMOVE_RECURSE "${debug_top}")
message(STATUS "Stripped ${CPACK_PACKAGE_FILE_NAME}'s binaries; their debug files: ${debug_zip}")
