# Installing the Linux library: the shared and static library, the header,
# the tools, the C# binding's source, the README and licence; a CMake package
# (find_package(TavrelCOM) gives TavrelCOM::TavrelCOM, and
# TavrelCOM::TavrelCOMStatic) and tavrelcom.pc for pkg-config. Nothing installed names a build or install path: the CMake
# files and the .pc find the tree from where they lie, so the tree can be
# moved (a tarball unpacked anywhere, a Debian package unpacked with dpkg -x).
set(CMAKE_INSTALL_DOCDIR share/doc/tavrelcom CACHE PATH "Documentation")
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(TAVRELCOM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/TavrelCOM)

set_target_properties(tavrelcom PROPERTIES EXPORT_NAME TavrelCOM)
set_target_properties(tavrelcom_static PROPERTIES EXPORT_NAME TavrelCOMStatic)
foreach(library tavrelcom tavrelcom_static)
  target_include_directories(${library} INTERFACE
                             $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()
# The static library is C++ inside: a C host's link needs the C++ runtime.
target_link_libraries(tavrelcom_static INTERFACE $<$<LINK_LANGUAGE:C>:stdc++>)
install(TARGETS tavrelcom tavrelcom_static EXPORT TavrelCOMTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/TavrelCOM.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The tools; tavrel-term and tavrel-ports find the library beside their own folder.
if(TARGET tavrel-term AND TARGET tavrel-sim AND TARGET tavrel-ports)
  file(RELATIVE_PATH bin_to_lib /${CMAKE_INSTALL_BINDIR} /${CMAKE_INSTALL_LIBDIR})
  set_target_properties(tavrel-term tavrel-ports PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_lib}")
  install(TARGETS tavrel-term tavrel-ports tavrel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The C# binding, a source file a .NET project adds.
install(FILES ${PROJECT_SOURCE_DIR}/bindings/dotnet/TavrelCOM.cs
        DESTINATION ${CMAKE_INSTALL_DATADIR}/tavrelcom/dotnet)

install(EXPORT TavrelCOMTargets NAMESPACE TavrelCOM:: DESTINATION ${TAVRELCOM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/TavrelCOMConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/TavrelCOMConfig.cmake
                              INSTALL_DESTINATION ${TAVRELCOM_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrelCOMConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavrelCOMConfig.cmake
        ${PROJECT_BINARY_DIR}/TavrelCOMConfigVersion.cmake DESTINATION ${TAVRELCOM_CMAKE_DIR})

# The .pc finds the prefix from its own folder.
file(RELATIVE_PATH TAVRELCOM_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" TAVRELCOM_PC_TO_PREFIX "${TAVRELCOM_PC_TO_PREFIX}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavrelcom.pc.in ${PROJECT_BINARY_DIR}/tavrelcom.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavrelcom.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

include(${CMAKE_CURRENT_LIST_DIR}/package.cmake)
