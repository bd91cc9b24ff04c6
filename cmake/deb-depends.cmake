# CPack's project config: for the Debian package, the Depends line that
# dpkg-shlibdeps gives for the program, its gtk module and its stores
# helper as built.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
include(${CPACK_TAPESTREL_DEB_FILES})
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps REQUIRED)
# dpkg-shlibdeps wants a source package's debian/control, which it reads for
# nothing here.
set(work ${CPACK_PACKAGE_DIRECTORY}/_CPack_Packages/shlibdeps)
file(MAKE_DIRECTORY ${work}/debian)
file(TOUCH ${work}/debian/control)
execute_process(
  COMMAND ${DPKG_SHLIBDEPS} -O ${TAPESTREL_DEB_BINARIES}
  WORKING_DIRECTORY ${work}
  OUTPUT_VARIABLE shlibs
  ERROR_VARIABLE shlibs_warnings
  RESULT_VARIABLE result)
if(NOT result EQUAL 0 OR NOT shlibs MATCHES "shlibs:Depends=([^\n]*)")
  message(FATAL_ERROR "dpkg-shlibdeps failed: ${shlibs_warnings}")
endif()
set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CMAKE_MATCH_1}")
