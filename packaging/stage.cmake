# CPack runs this on the staged files, before it zips them. The exe here is
# CPack's copy: build/Nightjar.exe stays unsigned, so a rebuild still
# compares with it.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
if(NOT EXISTS "${stage}/Nightjar.exe")
    message(FATAL_ERROR "no Nightjar.exe staged in ${stage}")
endif()

execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${stage}/Nightjar.exe"
    RESULT_VARIABLE result OUTPUT_VARIABLE signature OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Nightjar.exe was not signed; no package made")
endif()
if(signature STREQUAL "unsigned")
    message(STATUS "No code-signing certificate given: the package is unsigned")
else()
    message(STATUS "Nightjar.exe signed and verified")
endif()

file(SHA256 "${CPACK_NIGHTJAR_BUILT_EXE}" built_sha256)
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" stage
        --dir "${stage}" --version "${CPACK_PACKAGE_VERSION}" --signature "${signature}"
        --parts "${CPACK_NIGHTJAR_PARTS}" --readme "${CPACK_NIGHTJAR_README}"
        --task "${CPACK_NIGHTJAR_TASK}" --unsigned-sha256 "${built_sha256}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the package's note, SPDX document or checksums could not be made")
endif()
