# The import library shipped with TavrelCOM.dll. The one ld writes from the
# .def aliases names the imports undecorated (_TavrelCOMOpen), while a host
# compiled with the header's __stdcall declarations asks for
# _TavrelCOMOpen@12. dlltool with --kill-at makes decorated symbols that
# import the undecorated names; it replaces ld's file after every link.
set(TAVRELCOM_DEF ${PROJECT_SOURCE_DIR}/src/platform/win/TavrelCOM.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRELCOM_DEF})
file(STRINGS ${TAVRELCOM_DEF} tavrelcom_def_lines)
set(tavrelcom_import_def "LIBRARY TavrelCOM.dll\nEXPORTS\n")
foreach(line IN LISTS tavrelcom_def_lines)
  if(line MATCHES "^[ \t]*[A-Za-z0-9_]+[ \t]*=[ \t]*([A-Za-z0-9_]+@[0-9]+)[ \t]*(@[0-9]+)?")
    string(APPEND tavrelcom_import_def "    ${CMAKE_MATCH_1} ${CMAKE_MATCH_2}\n")
  endif()
endforeach()
set(TAVRELCOM_IMPORT_DEF ${PROJECT_BINARY_DIR}/TavrelCOM_import.def)
file(WRITE ${TAVRELCOM_IMPORT_DEF} "${tavrelcom_import_def}")

if(NOT CMAKE_DLLTOOL)
  string(REGEX REPLACE "g\\+\\+$" "dlltool" CMAKE_DLLTOOL ${CMAKE_CXX_COMPILER})
endif()
add_custom_command(TARGET TavrelCOM POST_BUILD
                   COMMAND ${CMAKE_DLLTOOL} -k -d ${TAVRELCOM_IMPORT_DEF} -D TavrelCOM.dll
                           -l $<TARGET_LINKER_FILE:TavrelCOM>
                   VERBATIM)
