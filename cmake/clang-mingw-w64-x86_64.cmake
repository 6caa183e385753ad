# Cross-build for 64-bit Windows with Debian's Clang and lld, against the
# same MinGW-w64 headers, import libraries and runtimes as the GCC build.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOOLCHAIN_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET   ${TOOLCHAIN_PREFIX})
set(CMAKE_CXX_COMPILER_TARGET ${TOOLCHAIN_PREFIX})
set(CMAKE_RC_COMPILER  ${TOOLCHAIN_PREFIX}-windres)
set(CMAKE_AR     llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)

# Clang does not find Debian's MinGW-w64 GCC folder by itself (its name
# carries the thread model). The posix one, as for the GCC build:
# GoogleTest needs std::mutex. -stdlib++-isystem keeps -nostdinc++ working.
file(GLOB NIGHTJAR_GCC_DIRS /usr/lib/gcc/${TOOLCHAIN_PREFIX}/*-posix)
list(SORT NIGHTJAR_GCC_DIRS COMPARE NATURAL ORDER DESCENDING)
list(GET NIGHTJAR_GCC_DIRS 0 NIGHTJAR_GCC_DIR)
# -pthread: GCC's posix driver links winpthreads, which that libstdc++
# needs, by itself; Clang's only when told. It is a C++ flag only, so the
# exe, linked by the C driver, stays without.
set(CMAKE_CXX_FLAGS_INIT
    "-pthread -stdlib++-isystem ${NIGHTJAR_GCC_DIR}/include/c++ -stdlib++-isystem ${NIGHTJAR_GCC_DIR}/include/c++/${TOOLCHAIN_PREFIX} -stdlib++-isystem ${NIGHTJAR_GCC_DIR}/include/c++/backward")
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-fuse-ld=lld -L${NIGHTJAR_GCC_DIR}")
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${TOOLCHAIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
