# CPack runs this once the zip is made: the .msi made from the same staged
# files goes beside it, and one checksum file, in sha256sum's format, covers
# both. Until now nothing of this release is in place.
list(GET CPACK_PACKAGE_FILES 0 zip)
set(msi "${CPACK_TOPLEVEL_DIRECTORY}/${CPACK_PACKAGE_FILE_NAME}.msi")
if(NOT EXISTS "${msi}")
    message(FATAL_ERROR "no ${CPACK_PACKAGE_FILE_NAME}.msi was made")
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
