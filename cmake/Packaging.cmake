# The release: link map, third-party notices, and the zip and the Windows
# Installer package that CPack makes (cpack --preset mingw, or
# scripts/release.sh).

# The release is made from the GCC build. Its notices come from GNU ld's
# link map, which names the archive of every member it took; lld's MinGW map
# leaves the archives out, so a Clang build could not tell what it holds.
if(NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
    message(STATUS "No release package from a ${CMAKE_C_COMPILER_ID} build: releases are made with the mingw preset")
    return()
endif()

# The linker's own account of which toolchain files went into the exe; the
# notices are gathered from it. It leaves the exe itself unchanged.
set(NIGHTJAR_LINK_MAP ${PROJECT_BINARY_DIR}/Nightjar.map)
target_link_options(Nightjar PRIVATE "LINKER:-Map=${NIGHTJAR_LINK_MAP}")
set(NIGHTJAR_CHECK_LINK_MAP ${PROJECT_BINARY_DIR}/NightjarCheck.map)
target_link_options(NightjarCheck PRIVATE "LINKER:-Map=${NIGHTJAR_CHECK_LINK_MAP}")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(NIGHTJAR_BOM ${PROJECT_SOURCE_DIR}/packaging/bom.py)
set(NIGHTJAR_PARTS ${PROJECT_BINARY_DIR}/packaging/parts.json)
set(NIGHTJAR_NOTICES ${PROJECT_BINARY_DIR}/packaging/THIRD-PARTY-NOTICES.txt)
execute_process(COMMAND ${CMAKE_C_COMPILER} -print-prog-name=ld
    OUTPUT_VARIABLE NIGHTJAR_LINKER OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
add_custom_command(OUTPUT ${NIGHTJAR_NOTICES} ${NIGHTJAR_PARTS}
    COMMAND ${Python3_EXECUTABLE} ${NIGHTJAR_BOM} parts
            --map ${NIGHTJAR_LINK_MAP} --map ${NIGHTJAR_CHECK_LINK_MAP} --build ${PROJECT_BINARY_DIR}
            --tool ${CMAKE_C_COMPILER} --tool ${CMAKE_CXX_COMPILER}
            --tool ${CMAKE_RC_COMPILER} --tool ${NIGHTJAR_LINKER}
            --parts ${NIGHTJAR_PARTS} --notices ${NIGHTJAR_NOTICES}
    DEPENDS Nightjar NightjarCheck ${NIGHTJAR_BOM}
    COMMENT "Gathering the notices of the toolchain parts in Nightjar.exe and NightjarCheck.exe"
    VERBATIM)
add_custom_target(nightjar_notices ALL DEPENDS ${NIGHTJAR_NOTICES} ${NIGHTJAR_PARTS})

# cpack installs into its staging folder without building everything first;
# scripts/release.sh builds what the zip needs.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)
install(TARGETS Nightjar NightjarCheck RUNTIME DESTINATION .)
install(FILES ${NIGHTJAR_NOTICES} DESTINATION .)
# The fleet's scripts, where an administrator takes them: the zip only.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/Nightjar-Compliance.ps1
              ${PROJECT_SOURCE_DIR}/packaging/Nightjar-CustomCompliance.ps1
              ${PROJECT_SOURCE_DIR}/packaging/Nightjar-CustomCompliance.json
              ${PROJECT_SOURCE_DIR}/packaging/Nightjar-Requirement.ps1 DESTINATION .)

# CPack stages the installed files; packaging/stage.cmake makes the zip,
# the .msi and their checksums from them, once.
set(CPACK_GENERATOR External)
set(CPACK_EXTERNAL_ENABLE_STAGING ON)
set(CPACK_EXTERNAL_PACKAGE_SCRIPT ${PROJECT_SOURCE_DIR}/packaging/stage.cmake)
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win64)
set(CPACK_NIGHTJAR_PYTHON ${Python3_EXECUTABLE})
set(CPACK_NIGHTJAR_BOM ${NIGHTJAR_BOM})
set(CPACK_NIGHTJAR_SOURCE ${PROJECT_SOURCE_DIR})
set(CPACK_NIGHTJAR_SIGN ${PROJECT_SOURCE_DIR}/packaging/sign.sh)
set(CPACK_NIGHTJAR_TASK ${PROJECT_SOURCE_DIR}/packaging/Nightjar-task.xml)
set(CPACK_NIGHTJAR_MSI_TOOL ${PROJECT_SOURCE_DIR}/packaging/msi.py)
# In the .msi's Binary table only: not in the zip.
set(CPACK_NIGHTJAR_ACTION_DLL ${PROJECT_BINARY_DIR}/NightjarFolderCheck.dll)
# The staging step's inputs, read by the build and by the recipients' check
# (packaging/verify.py), so both stage and zip the same way, with the same
# Python (its zlib shapes the zip).
set(CPACK_NIGHTJAR_STAGE_CONFIG ${PROJECT_BINARY_DIR}/packaging/stage.json)
file(CONFIGURE OUTPUT ${CPACK_NIGHTJAR_STAGE_CONFIG} @ONLY CONTENT [[{
  "python": "@Python3_EXECUTABLE@",
  "version": "@PROJECT_VERSION@",
  "parts": "@NIGHTJAR_PARTS@",
  "guide": "@PROJECT_SOURCE_DIR@/DEPLOYING.md",
  "task": "@PROJECT_SOURCE_DIR@/packaging/Nightjar-task.xml",
  "built_exe": "@PROJECT_BINARY_DIR@/Nightjar.exe"
}
]])
include(CPack)
