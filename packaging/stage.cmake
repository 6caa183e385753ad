# CPack runs this on the staged files, before it zips them: signs the exe,
# makes and signs the .msi, and adds the rest. The exe here is
# CPack's copy: build/Nightjar.exe stays unsigned, so a rebuild still
# compares with it.
set(stage "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
foreach(program Nightjar.exe NightjarCheck.exe)
    if(NOT EXISTS "${stage}/${program}")
        message(FATAL_ERROR "no ${program} staged in ${stage}")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/source-date.cmake")

execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${stage}/Nightjar.exe"
    RESULT_VARIABLE result OUTPUT_VARIABLE signature OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Nightjar.exe was not signed; no package made")
endif()
# The check runs elevated too: signed with the same key, or neither is.
execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${stage}/NightjarCheck.exe"
    RESULT_VARIABLE result OUTPUT_VARIABLE check_signature OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT check_signature STREQUAL signature)
    message(FATAL_ERROR "NightjarCheck.exe was not signed; no package made")
endif()
if(signature STREQUAL "unsigned")
    message(STATUS "No code-signing certificate given: the package is unsigned")
else()
    message(STATUS "Nightjar.exe signed and verified")
endif()

# The Windows Installer package, from the same exe and task definition. It
# waits outside the staged folder until the zip is made (packaging/sums.cmake).
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" task
        --dir "${stage}" --task "${CPACK_NIGHTJAR_TASK}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the task definition could not be staged")
endif()
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
file(REMOVE "${msi}")
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_MSI_TOOL}" build
        --version "${CPACK_PACKAGE_VERSION}" --stage "${stage}" --out "${msi}"
        --source-date "${source_date}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the Windows Installer package could not be built; no package made")
endif()
execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${msi}"
    RESULT_VARIABLE result OUTPUT_VARIABLE msi_signature OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT msi_signature STREQUAL signature)
    file(REMOVE "${msi}")
    message(FATAL_ERROR "the .msi was not signed; no package made")
endif()
if(signature STREQUAL "signed")
    message(STATUS "${CPACK_PACKAGE_FILE_NAME}.msi signed and verified")
endif()

file(SHA256 "${CPACK_NIGHTJAR_BUILT_EXE}" built_sha256)
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" stage
        --dir "${stage}" --version "${CPACK_PACKAGE_VERSION}" --signature "${signature}"
        --parts "${CPACK_NIGHTJAR_PARTS}" --guide "${CPACK_NIGHTJAR_GUIDE}"
        --task "${CPACK_NIGHTJAR_TASK}" --unsigned-sha256 "${built_sha256}" --msi "${msi}"
        --source-date "${source_date}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the package's note, SPDX document or checksums could not be made")
endif()
