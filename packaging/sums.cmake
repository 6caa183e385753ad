# CPack runs this once the zip is made: the .msi made from the same staged
# files goes beside it, and one checksum file, in sha256sum's format, covers
# both. Until now nothing of this release is in place.
list(GET CPACK_PACKAGE_FILES 0 zip)
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
if(NOT EXISTS "${msi}")
    message(FATAL_ERROR "no ${CPACK_PACKAGE_FILE_NAME}.msi was made")
endif()
# CPack's zip keeps each file's time, mode and the order it found them in;
# made again from the same staged files, it is the same on every machine.
include("${CMAKE_CURRENT_LIST_DIR}/source-date.cmake")
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" zip
        --dir "${CPACK_TEMPORARY_INSTALL_DIRECTORY}" --top "${CPACK_PACKAGE_FILE_NAME}" --out "${zip}"
        --source-date "${source_date}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the zip could not be made again in a fixed form")
endif()
set(sums "")
foreach(package "${zip}" "${msi}")
    file(SHA256 "${package}" sha256)
    get_filename_component(name "${package}" NAME)
    string(APPEND sums "${sha256}  ${name}\n")
endforeach()
file(RENAME "${msi}" "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.SHA256SUMS" "${sums}")
message(STATUS "${CPACK_PACKAGE_FILE_NAME}.msi and .SHA256SUMS made beside the zip")
