# What `cmake --install` puts where, in three components that packages are cut from:
#   Runtime      the shared library with its soname link (the DLL on Windows);
#   Development  the header, the unversioned link or import library, a pkg-config file and
#                a CMake package;
#   Tool         omrucm with its manual page and shell completion (tools/omrucm).
include(CMakePackageConfigHelpers)

install(TARGETS omruConfMgr EXPORT omruConfMgrTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/omruConfMgr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT Development)
if(NOT WIN32)
  # The manual pages of the library and of its files.
  install(FILES man/omruConfMgr.5 DESTINATION ${CMAKE_INSTALL_MANDIR}/man5 COMPONENT Runtime)
  install(FILES man/omruConfMgr.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT Development)
endif()

set(OMRU_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/omruConfMgr)
install(EXPORT omruConfMgrTargets NAMESPACE omruConfMgr:: DESTINATION ${OMRU_CMAKE_PACKAGE_DIR}
  COMPONENT Development)
configure_package_config_file(cmake/omruConfMgrConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfig.cmake
  INSTALL_DESTINATION ${OMRU_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfigVersion.cmake
  DESTINATION ${OMRU_CMAKE_PACKAGE_DIR} COMPONENT Development)

if(NOT WIN32)
  # The pkg-config file names the prefix of the install itself, which `cmake --install
  # --prefix` may choose after the build, so it is written at install time. The folders
  # stay plain ${prefix}-based paths: pkg-config then prints nothing for the system's own
  # folders (/usr/include, the multiarch library folder) and the real folder for others.
  set(OMRU_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
      set(OMRU_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
      set(OMRU_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
  endforeach()
  # The library's own defaults on Linux (without OMRU_COMMON_APPDATA and OMRU_REGISTRY_ROOT),
  # OMRU_DATA_FOLDER and OMRU_IMPLEMENTATIONS_FOLDER, come from cmake/Layout.cmake.
  # Everything now but the prefix, which stays @OMRU_PC_PREFIX@ for the install.
  set(OMRU_PC_PREFIX @OMRU_PC_PREFIX@)
  set(_pc_stage ${CMAKE_CURRENT_BINARY_DIR}/pkgconfig)
  configure_file(cmake/omruConfMgr.pc.in ${_pc_stage}/omruConfMgr.pc.in @ONLY)
  if(IS_ABSOLUTE "${OMRU_PC_DIR}")
    set(_pc_destination "${OMRU_PC_DIR}")
  else()
    set(_pc_destination "\${CMAKE_INSTALL_PREFIX}/${OMRU_PC_DIR}")
  endif()
  install(CODE "
    # A prefix of / would make folders start with //.
    string(REGEX REPLACE \"/+$\" \"\" OMRU_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    # One file per destination, so that installs to different places do not share one.
    string(MD5 _pc_key \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    configure_file(\"${_pc_stage}/omruConfMgr.pc.in\" \"${_pc_stage}/\${_pc_key}/omruConfMgr.pc\" @ONLY)
    file(INSTALL DESTINATION \"${_pc_destination}\" TYPE FILE FILES \"${_pc_stage}/\${_pc_key}/omruConfMgr.pc\")
  " COMPONENT Development)
endif()
