#!/bin/bash
# Installs, from Debian's packages, whatever the build, the tests and the
# demo need and this machine lacks.
#   install-deps.sh [--test-locales]   also the locales the tests run Wine under
set -euo pipefail
test_locales=""
[ "${1:-}" = "--test-locales" ] && test_locales=yes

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
    bubblewrap util-linux   # the recipients' check: a sandbox and limits for a tool run on a download
    python3-cryptography    # the recipients' check: a signature verified in-process
    wixl msitools           # the Windows Installer package; reading one back
    libxml2-utils           # xmllint, which checks the task definition's source
    faketime git            # the clock wixl sees; the commit's time for the release's date
)
[ -z "$test_locales" ] || packages+=(locales)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
        || missing+=("$package")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi

# Wine takes a process's system code page from the Unix locale it starts
# under; the tests of a Japanese Windows (code page 932) start under
# ja_JP.UTF-8, which glibc only knows once generated. A release needs none.
if [ -n "$test_locales" ] && ! locale -a 2>/dev/null | grep -qx 'ja_JP\.utf8'; then
    echo "Generating the ja_JP.UTF-8 locale"
    grep -qx 'ja_JP\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null \
        || echo 'ja_JP.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
fi
