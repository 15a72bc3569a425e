# TinyXML built from the distribution's own source package of the TinyXML that the Linux
# build links (same upstream release, same Debian patches), fetched into the build tree
# when the build first needs it, and built the way its packaging builds libtinyxml.a.
# The Windows build has no other TinyXML; the sanitizer and fuzz builds compile it with
# their own instrumentation on top (OMRU_TINYXML_EXTRA_FLAGS), so that a read past a
# buffer inside the parser is caught and the fuzzer sees the parser's branches. Gives the
# static library target tinyxml_source; linking it brings the header (tinyxml.h only, as
# the -dev package installs it) and TIXML_USE_STL.

include_guard(GLOBAL)

set(TINYXML_DEBIAN_VERSION "2.6.2-6+deb12u1" CACHE STRING
  "Version of the distribution's tinyxml source package to build from source")

# Both builds must parse and print alike: say so when the native package differs.
find_program(_tinyxml_dpkg_query dpkg-query)
if(_tinyxml_dpkg_query)
  execute_process(
    COMMAND ${_tinyxml_dpkg_query} -W -f=\${Version} libtinyxml-dev
    OUTPUT_VARIABLE _tinyxml_native_version ERROR_QUIET RESULT_VARIABLE _tinyxml_rc)
  if(_tinyxml_rc EQUAL 0 AND _tinyxml_native_version
     AND NOT _tinyxml_native_version STREQUAL TINYXML_DEBIAN_VERSION)
    message(WARNING "libtinyxml-dev on this machine is ${_tinyxml_native_version}, "
      "the build from source uses tinyxml ${TINYXML_DEBIAN_VERSION}")
  endif()
endif()

set(_tinyxml_dir "${CMAKE_BINARY_DIR}/_deps/tinyxml")
set(_tinyxml_src "${_tinyxml_dir}/source")
set(_tinyxml_include "${_tinyxml_dir}/include")
# The packaging builds these three; tinystr.cpp is only for builds without the STL.
set(_tinyxml_sources
  "${_tinyxml_src}/tinyxml.cpp"
  "${_tinyxml_src}/tinyxmlparser.cpp"
  "${_tinyxml_src}/tinyxmlerror.cpp")
get_filename_component(_tinyxml_fetch
  "${CMAKE_CURRENT_LIST_DIR}/../scripts/fetch-tinyxml-source.sh" ABSOLUTE)

# The stamp comes first: the unpacked files carry the tarball's old dates, so they
# alone would look out of date on every build.
add_custom_command(
  OUTPUT "${_tinyxml_dir}/fetched.stamp" ${_tinyxml_sources} "${_tinyxml_include}/tinyxml.h"
  COMMAND "${_tinyxml_fetch}" "${_tinyxml_dir}" "${TINYXML_DEBIAN_VERSION}"
  COMMAND ${CMAKE_COMMAND} -E copy_if_different
          "${_tinyxml_src}/tinyxml.h" "${_tinyxml_include}/tinyxml.h"
  COMMAND ${CMAKE_COMMAND} -E touch "${_tinyxml_dir}/fetched.stamp"
  DEPENDS "${_tinyxml_fetch}"
  COMMENT "Fetching the distribution's tinyxml ${TINYXML_DEBIAN_VERSION} source package"
  VERBATIM)

add_library(tinyxml_source STATIC ${_tinyxml_sources})
target_include_directories(tinyxml_source SYSTEM PUBLIC "${_tinyxml_include}")
target_compile_definitions(tinyxml_source PUBLIC TIXML_USE_STL PRIVATE _FORTIFY_SOURCE=2)
# The packaging's flags replace whatever warnings the project asks of its own code;
# its build keeps TinyXML's asserts, so NDEBUG from a build type is undone here.
set_property(TARGET tinyxml_source PROPERTY COMPILE_OPTIONS
  -g -O2 -fstack-protector-strong -Wformat -Werror=format-security -UNDEBUG
  ${OMRU_TINYXML_EXTRA_FLAGS})
# Its names stay visible, as in the distribution's shared library, so that a stack walk of
# a test program (dladdr) can tell the parser's frames; the library's version script
# exports none of them.
set_target_properties(tinyxml_source PROPERTIES CXX_VISIBILITY_PRESET default VISIBILITY_INLINES_HIDDEN OFF)
# On Windows the stack protector's runtime (libssp) comes with the driver's own link flag.
target_link_options(tinyxml_source INTERFACE -fstack-protector-strong)
