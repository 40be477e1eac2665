# The DLL's export list and the import libraries shipped with it.
#
# src/platform/win/TavrelCOM.def is the one list: each undecorated export name
# with the x86 __stdcall symbol it aliases and its ordinal (1 to 11 the first
# calls in alphabetical order, 12 on the later ones in the order they came). From it come
#   TAVRELCOM_LINK_DEF    what the DLL is linked with: that file on x86; on x64,
#                         where there is one convention and no decoration, the
#                         same names and ordinals without the aliases;
#   TAVRELCOM_IMPORT_DEF  the list a host's import library is made from (and
#                         shipped as TavrelCOM.def): on x86 the decorated
#                         names, on x64 the plain ones.
#
# Import libraries, beside the DLL:
#   libTavrelCOM.dll.a    for mingw. On x86 the one ld writes from the .def
#                         aliases names the imports undecorated (_TavrelCOMOpen),
#                         while a host compiled with the header's __stdcall
#                         declarations asks for _TavrelCOMOpen@12; dlltool with
#                         --kill-at makes decorated symbols that import the
#                         undecorated names, and replaces ld's file after every
#                         link. On x64 ld's file is right as it is.
#   TavrelCOM.lib         for MSVC, by llvm-dlltool in the same way (on x86 its
#                         -k gives _TavrelCOMOpen@12 with name type
#                         "undecorate"); left out, with a note, when no
#                         llvm-dlltool is found.
set(TAVRELCOM_DEF ${PROJECT_SOURCE_DIR}/src/platform/win/TavrelCOM.def)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TAVRELCOM_DEF})
file(STRINGS ${TAVRELCOM_DEF} tavrelcom_def_lines)
set(tavrelcom_import_def "LIBRARY TavrelCOM.dll\nEXPORTS\n")
set(tavrelcom_export_count 0)
foreach(line IN LISTS tavrelcom_def_lines)
  if(line MATCHES
     "^[ \t]*([A-Za-z0-9_]+)[ \t]*=[ \t]*([A-Za-z0-9_]+@[0-9]+)[ \t]*(@[0-9]+)[ \t]*$")
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      string(APPEND tavrelcom_import_def "    ${CMAKE_MATCH_2} ${CMAKE_MATCH_3}\n")
    else()
      string(APPEND tavrelcom_import_def "    ${CMAKE_MATCH_1} ${CMAKE_MATCH_3}\n")
    endif()
    math(EXPR tavrelcom_export_count "${tavrelcom_export_count} + 1")
  endif()
endforeach()
if(NOT tavrelcom_export_count EQUAL 15)
  message(FATAL_ERROR "${TAVRELCOM_DEF}: ${tavrelcom_export_count} exports understood, expected 15")
endif()
set(TAVRELCOM_IMPORT_DEF ${PROJECT_BINARY_DIR}/TavrelCOM_import.def)
file(WRITE ${TAVRELCOM_IMPORT_DEF} "${tavrelcom_import_def}")
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(TAVRELCOM_LINK_DEF ${TAVRELCOM_DEF})
  set(TAVRELCOM_DLLTOOL_MACHINE i386)
else()
  set(TAVRELCOM_LINK_DEF ${TAVRELCOM_IMPORT_DEF})
  set(TAVRELCOM_DLLTOOL_MACHINE i386:x86-64)
endif()

find_program(TAVRELCOM_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 llvm-dlltool-15
             llvm-dlltool-16 HINTS /usr/lib/llvm-14/bin)

function(tavrelcom_import_libraries target)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    if(NOT CMAKE_DLLTOOL)
      string(REGEX REPLACE "g\\+\\+$" "dlltool" CMAKE_DLLTOOL ${CMAKE_CXX_COMPILER})
    endif()
    add_custom_command(TARGET ${target} POST_BUILD
                       COMMAND ${CMAKE_DLLTOOL} -k -d ${TAVRELCOM_IMPORT_DEF} -D TavrelCOM.dll
                               -l $<TARGET_LINKER_FILE:${target}>
                       VERBATIM)
  endif()
  if(NOT TAVRELCOM_LLVM_DLLTOOL)
    message(STATUS "llvm-dlltool not found: no TavrelCOM.lib for MSVC hosts")
    return()
  endif()
  set(lib ${PROJECT_BINARY_DIR}/TavrelCOM.lib)
  set(kill_at "")
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(kill_at -k)
  endif()
  add_custom_command(OUTPUT ${lib}
                     COMMAND ${TAVRELCOM_LLVM_DLLTOOL} -m ${TAVRELCOM_DLLTOOL_MACHINE} ${kill_at}
                             -d ${TAVRELCOM_IMPORT_DEF} -D TavrelCOM.dll -l ${lib}
                     DEPENDS ${TAVRELCOM_DEF}
                     COMMENT "Making TavrelCOM.lib for MSVC hosts"
                     VERBATIM)
  add_custom_target(${target}_msvc_import_library ALL DEPENDS ${lib})
endfunction()
