# What `cmake --install` puts where: the library with its soname links, the header, a
# pkg-config file and a CMake package. The tool installs itself (tools/omrucm).
include(CMakePackageConfigHelpers)

install(TARGETS omruConfMgr EXPORT omruConfMgrTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/omruConfMgr.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(OMRU_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/omruConfMgr)
install(EXPORT omruConfMgrTargets NAMESPACE omruConfMgr:: DESTINATION ${OMRU_CMAKE_PACKAGE_DIR})
configure_package_config_file(cmake/omruConfMgrConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfig.cmake
  INSTALL_DESTINATION ${OMRU_CMAKE_PACKAGE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgrConfigVersion.cmake
  DESTINATION ${OMRU_CMAKE_PACKAGE_DIR})

# The pkg-config file finds the prefix from its own place, so an install under another
# prefix (cmake --install --prefix) stays usable; absolute folders are kept as given.
set(OMRU_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${OMRU_PC_DIR}")
  set(OMRU_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_to_prefix "/prefix/${OMRU_PC_DIR}" "/prefix")
  set(OMRU_PC_PREFIX "\${pcfiledir}/${_pc_to_prefix}")
endif()
foreach(_dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(OMRU_PC_${_dir} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(OMRU_PC_${_dir} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(cmake/omruConfMgr.pc.in ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgr.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/omruConfMgr.pc DESTINATION ${OMRU_PC_DIR})
