# CPack: a Debian package and a tarball of the install tree (scripts/package
# runs it from the package preset, whose prefix is /usr).
set(CPACK_PACKAGE_NAME tavrelcom)
set(CPACK_PACKAGE_VENDOR "the TavrelCOM developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Line-oriented connection to an instrument on a serial port")
set(CPACK_PACKAGE_DESCRIPTION "The TavrelCOM library (shared and static, with its header, CMake \
package and pkg-config file), the terminal tavrel-term and the simulated instrument tavrel-sim.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_GENERATOR DEB TGZ)
set(CPACK_PACKAGE_FILE_NAME tavrelcom-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the TavrelCOM developers")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
