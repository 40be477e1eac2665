# An import library for hosts of TavrelCOM.dll built with mingw. The one ld
# writes beside the DLL names the exports undecorated (_TavrelCOMOpen), while
# a host compiled with the header's __stdcall declarations asks for
# _TavrelCOMOpen@12. dlltool with --kill-at gives decorated symbols that
# import the undecorated names. The list comes from the DLL's own .def file.
include_guard(GLOBAL)

set(TAVRELCOM_DEF ${PROJECT_SOURCE_DIR}/src/frame/TavrelCOM.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRELCOM_DEF})
file(STRINGS ${TAVRELCOM_DEF} tavrelcom_def_lines)
set(tavrelcom_host_def "LIBRARY TavrelCOM.dll\nEXPORTS\n")
foreach(line IN LISTS tavrelcom_def_lines)
  if(line MATCHES "^[ \t]*[A-Za-z0-9_]+[ \t]*=[ \t]*([A-Za-z0-9_]+@[0-9]+)[ \t]*(@[0-9]+)?")
    string(APPEND tavrelcom_host_def "    ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
  endif()
endforeach()
set(TAVRELCOM_HOST_DEF ${PROJECT_BINARY_DIR}/TavrelCOM_host.def)
file(WRITE ${TAVRELCOM_HOST_DEF} "${tavrelcom_host_def}")

if(NOT CMAKE_DLLTOOL)
  string(REGEX REPLACE "g\\+\\+$" "dlltool" CMAKE_DLLTOOL ${CMAKE_CXX_COMPILER})
endif()
set(TAVRELCOM_HOST_IMPORT ${PROJECT_BINARY_DIR}/libTavrelCOM_host.a)
add_custom_command(OUTPUT ${TAVRELCOM_HOST_IMPORT}
                   COMMAND ${CMAKE_DLLTOOL} -d ${TAVRELCOM_HOST_DEF} -D TavrelCOM.dll -k
                           -l ${TAVRELCOM_HOST_IMPORT}
                   DEPENDS ${TAVRELCOM_HOST_DEF} VERBATIM)
add_custom_target(tavrelcom_host_import_file DEPENDS ${TAVRELCOM_HOST_IMPORT})

# Link this, not TavrelCOM, from a host program; it also builds the DLL.
add_library(tavrelcom_host INTERFACE)
add_dependencies(tavrelcom_host tavrelcom_host_import_file TavrelCOM)
target_include_directories(tavrelcom_host INTERFACE ${PROJECT_SOURCE_DIR}/include)
target_link_libraries(tavrelcom_host INTERFACE ${TAVRELCOM_HOST_IMPORT})
