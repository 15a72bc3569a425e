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
  # The pkg-config file finds the prefix from its own place, so an install under another
  # prefix (cmake --install --prefix) stays usable; absolute folders are kept as given.
  set(OMRU_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
  if(IS_ABSOLUTE "${OMRU_PC_DIR}")
    set(OMRU_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH _pc_to_prefix "/prefix/${OMRU_PC_DIR}" "/prefix")
    # RELATIVE_PATH may end in a slash, which the folders below would double.
    string(REGEX REPLACE "/+$" "" _pc_to_prefix "${_pc_to_prefix}")
    set(OMRU_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
  endif()
  foreach(_dir LIBDIR INCLUDEDIR)
    if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
      set(OMRU_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
    else()
      set(OMRU_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
    endif()
  endforeach()
  # The library's own defaults on Linux (without OMRU_COMMON_APPDATA and OMRU_REGISTRY_ROOT).
  set(OMRU_DATA_FOLDER /var/lib/Kestrune/OMRU)
  set(OMRU_IMPLEMENTATIONS_FOLDER /etc/Kestrune/OMRU/registry/OMRU.GlobalRM/VendorSpecificRMs)
  configure_file(cmake/omruConfMgr.pc.in ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgr.pc @ONLY)
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgr.pc DESTINATION ${OMRU_PC_DIR} COMPONENT Development)
endif()
