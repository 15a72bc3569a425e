# The Windows package (cross build only): version resources for the DLL and the tool, an
# import library for MSVC beside the mingw-w64 one, and a ZIP archive made by CPack:
#
#   cpack --config build-win/CPackConfig.cmake -B build-win/package
#
# holds bin/omruConfMgr.dll and bin/omrucm.exe (stripped), lib/libomruConfMgr.dll.a
# (mingw-w64), lib/omruConfMgr.lib (MSVC), include/omruConfMgr.h, the CMake package, a short
# README.txt and the licences. The binaries' debug files go into a second ZIP beside it,
# omruConfMgr-VERSION-win64-debug.zip (cmake/StripPackage.cmake).
include_guard(GLOBAL)
enable_language(RC)

# Gives TARGET a version resource: file and product version, product name, description.
function(omru_version_resource target filename description filetype)
  set(OMRU_RC_FILENAME "${filename}")
  set(OMRU_RC_DESCRIPTION "${description}")
  set(OMRU_RC_FILETYPE "${filetype}")
  get_filename_component(OMRU_RC_INTERNAL_NAME "${filename}" NAME_WE)
  set(rc "${PROJECT_BINARY_DIR}/version/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/VersionInfo.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()

omru_version_resource(omruConfMgr omruConfMgr.dll
  "omruConfMgr: the machine's conflict table of side-by-side OMRU implementations" VFT_DLL)
if(TARGET omrucm)
  omru_version_resource(omrucm omrucm.exe
    "omrucm: shows and edits the machine's conflict table of OMRU implementations" VFT_APP)
endif()

# MSVC links against an import library of its own format, made from the same
# module-definition file as the DLL's exports, so both name exactly the same functions.
find_program(OMRU_DLLTOOL NAMES ${CMAKE_DLLTOOL} x86_64-w64-mingw32-dlltool REQUIRED)
set(OMRU_MSVC_IMPORT_LIBRARY "${PROJECT_BINARY_DIR}/omruConfMgr.lib")
add_custom_command(OUTPUT "${OMRU_MSVC_IMPORT_LIBRARY}"
  COMMAND "${OMRU_DLLTOOL}" --machine i386:x86-64 --input-def "${PROJECT_SOURCE_DIR}/src/omruConfMgr.def"
          --dllname omruConfMgr.dll --output-lib "${OMRU_MSVC_IMPORT_LIBRARY}"
  DEPENDS "${PROJECT_SOURCE_DIR}/src/omruConfMgr.def"
  COMMENT "Making the MSVC import library omruConfMgr.lib"
  VERBATIM)
add_custom_target(omru_msvc_import_library ALL DEPENDS "${OMRU_MSVC_IMPORT_LIBRARY}")
install(FILES "${OMRU_MSVC_IMPORT_LIBRARY}" DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development)

# The licences: the project's, and TinyXML's for the copy linked into the DLL and the tool.
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt COMPONENT Runtime)
install(FILES dist/windows/TinyXML-LICENSE.txt DESTINATION . COMPONENT Runtime)

# What a Windows user reads first: how to set the machine up, and where the rest is. With
# Windows line ends, for Notepad.
set(OMRU_DEBUG_PACKAGE omruConfMgr-${PROJECT_VERSION}-win64-debug)
configure_file(dist/windows/README.txt.in ${PROJECT_BINARY_DIR}/README.txt @ONLY NEWLINE_STYLE WIN32)
install(FILES ${PROJECT_BINARY_DIR}/README.txt DESTINATION . COMPONENT Runtime)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME omruConfMgr)
set(CPACK_PACKAGE_VENDOR "The omruConfMgr developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME omruConfMgr-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# The build tree keeps its binaries whole, for debugging the tests; the package's are
# stripped on their way into it.
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/StripPackage.cmake")
set(CPACK_OMRU_OBJCOPY "${CMAKE_OBJCOPY}")
set(CPACK_OMRU_STRIP "${CMAKE_STRIP}")
set(CPACK_OMRU_DEBUG_PACKAGE "${OMRU_DEBUG_PACKAGE}")
include(CPack)
