# Writes implib_names.h: whether the import library defines the calls under
# their __stdcall names (_name@bytes) or undecorated, so that the host calls
# through whatever the import library has (the runner's header-link check
# reports when that is not what the header needs).
execute_process(COMMAND ${NM} ${IMPLIB} OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} ${IMPLIB} failed")
endif()
if(symbols MATCHES "_TavrelCOMOpen@12")
    set(decorated 1)
else()
    set(decorated 0)
endif()
set(text "#define TAVRELCOM_IMPLIB_DECORATED ${decorated}\n")
if(EXISTS ${OUT})
    file(READ ${OUT} old)
endif()
if(NOT old STREQUAL text)
    file(WRITE ${OUT} "${text}")
endif()
