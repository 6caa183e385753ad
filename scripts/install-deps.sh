#!/bin/bash
# Installs, from Debian's packages, whatever the build, the tests and the
# demo need and this machine lacks.
set -euo pipefail

packages=(
    cmake make
    g++-mingw-w64-x86-64    # cross compilers, Windows headers and import libraries
    clang lld llvm          # the second compiler and its linker and archiver
    clang-tidy clang-format # static analysis and the formatting check
    googletest              # sources, built by the cross toolchain
    wine wine64             # runs the Windows programs
    xvfb xauth              # a display for the tests that need one
    python3 python3-pefile  # test bed scripts and the PE checks
    osslsigncode openssl    # Authenticode signing of the release; the tests' throwaway CA
    wixl msitools           # the Windows Installer package; reading one back
    libxml2-utils           # xmllint, which checks the task definition's source
    faketime git            # the clock wixl sees; the commit's time for the release's date
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
