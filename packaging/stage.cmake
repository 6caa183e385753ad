# CPack's External generator runs this on the staged files: signs the
# programs, the install folder's check and the scripts, makes and signs the .msi, stages the rest, makes the zip once and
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
# The install folder's check runs as SYSTEM at every install, repair and
# upgrade, and application control judges DLLs as it judges programs: signed
# as they are, before it goes into the .msi's Binary table. A copy of its
# own, beside the stage: it is not in the zip.
set(action_dir "${CPACK_TOPLEVEL_DIRECTORY}/action")
file(REMOVE_RECURSE "${action_dir}")
file(MAKE_DIRECTORY "${action_dir}")
file(COPY "${CPACK_NIGHTJAR_ACTION_DLL}" DESTINATION "${action_dir}")
get_filename_component(action_name "${CPACK_NIGHTJAR_ACTION_DLL}" NAME)
set(action "${action_dir}/${action_name}")
execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${action}"
    RESULT_VARIABLE result OUTPUT_VARIABLE action_signature OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT result EQUAL 0 OR NOT action_signature STREQUAL signature)
    message(FATAL_ERROR "${action_name} was not signed; no package made")
endif()
# The fleet's scripts: Configuration Manager runs only signed scripts by
# default, and osslsigncode signs PowerShell scripts as it signs programs.
foreach(script Nightjar-Compliance.ps1 Nightjar-CustomCompliance.ps1 Nightjar-Requirement.ps1)
    if(NOT EXISTS "${stage}/${script}")
        message(FATAL_ERROR "no ${script} staged in ${stage}")
    endif()
    execute_process(COMMAND bash "${CPACK_NIGHTJAR_SIGN}" "${stage}/${script}"
        RESULT_VARIABLE result OUTPUT_VARIABLE script_signature OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0 OR NOT script_signature STREQUAL signature)
        message(FATAL_ERROR "${script} was not signed; no package made")
    endif()
endforeach()
if(signature STREQUAL "unsigned")
    message(STATUS "No code-signing certificate given: the package is unsigned")
else()
    message(STATUS "Nightjar.exe, NightjarCheck.exe, ${action_name} and the scripts signed and verified")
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
        --version "${CPACK_PACKAGE_VERSION}" --stage "${stage}" --action "${action}"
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
