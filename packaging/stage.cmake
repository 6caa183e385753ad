# CPack's External generator runs this on the staged files: signs the
# programs, makes and signs the .msi, stages the rest, makes the zip once and
# the checksum file of both. Everything is made in a folder of its own and
# moved beside the build only when all three are made, so a failed release
# leaves none of them. The programs here are CPack's copies: build-release/Nightjar.exe
# stays unsigned, so a rebuild still compares with it.
set(stage "${CPACK_TEMPORARY_DIRECTORY}")
set(name "${CPACK_PACKAGE_FILE_NAME}")
foreach(program Nightjar.exe NightjarCheck.exe)
    if(NOT EXISTS "${stage}/${program}")
        message(FATAL_ERROR "no ${program} staged in ${stage}")
    endif()
endforeach()
include("${CMAKE_CURRENT_LIST_DIR}/source-date.cmake")
# The commit the note and the SPDX document name (bom.py source-commit).
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" source-commit
        --source "${CPACK_NIGHTJAR_SOURCE}"
    RESULT_VARIABLE result OUTPUT_VARIABLE source_commit OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "no package made without knowing its commit")
endif()
set(out "${CPACK_TOPLEVEL_DIRECTORY}/release")
file(REMOVE_RECURSE "${out}")
file(MAKE_DIRECTORY "${out}")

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

# The Windows Installer package, from the same exe and task definition.
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" task
        --dir "${stage}" --task "${CPACK_NIGHTJAR_TASK}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the task definition could not be staged")
endif()
set(msi "${out}/${name}.msi")
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_MSI_TOOL}" build
        --version "${CPACK_PACKAGE_VERSION}" --stage "${stage}" --action "${CPACK_NIGHTJAR_ACTION_DLL}"
        --out "${msi}"
        --source-date "${source_date}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the Windows Installer package could not be built; no package made")
endif()
execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${msi}"
    RESULT_VARIABLE result OUTPUT_VARIABLE msi_signature OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT msi_signature STREQUAL signature)
    message(FATAL_ERROR "the .msi was not signed; no package made")
endif()
if(signature STREQUAL "signed")
    message(STATUS "${name}.msi signed and verified")
endif()

execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" stage
        --config "${CPACK_NIGHTJAR_STAGE_CONFIG}" --dir "${stage}" --signature "${signature}"
        --msi "${msi}" --source-date "${source_date}" --commit "${source_commit}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the package's note, SPDX document or checksums could not be made")
endif()
# The one zip: entries in name order, each with the date and a fixed mode,
# the same on every machine whatever the file system's order.
set(zip "${out}/${name}.zip")
execute_process(COMMAND "${CPACK_NIGHTJAR_PYTHON}" "${CPACK_NIGHTJAR_BOM}" zip
        --dir "${stage}" --top "${name}" --out "${zip}" --source-date "${source_date}"
    RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "the zip could not be made")
endif()
set(sums "")
foreach(package "${zip}" "${msi}")
    file(SHA256 "${package}" sha256)
    get_filename_component(file_name "${package}" NAME)
    string(APPEND sums "${sha256}  ${file_name}\n")
endforeach()
file(WRITE "${out}/${name}.SHA256SUMS" "${sums}")
# The checksums last: a release is picked up by them.
foreach(suffix msi zip SHA256SUMS)
    file(RENAME "${out}/${name}.${suffix}" "${CPACK_PACKAGE_DIRECTORY}/${name}.${suffix}")
endforeach()
message(STATUS "${name}.zip, .msi and .SHA256SUMS made")
