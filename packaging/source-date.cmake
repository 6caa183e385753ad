# The release's one date, for every time stamp in its packages: from
# SOURCE_DATE_EPOCH, else the commit's time (packaging/bom.py source-date).
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" source-date
        --source "${CPACK_NIGHTJAR_SOURCE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE source_date OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "no package made without a date for it")
endif()
