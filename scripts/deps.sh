#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian packages that are missing, and nothing when they are
# all there already. Run as root (or with sudo available).
#
#   bash scripts/deps.sh              # what building needs (with its tests)
#   bash scripts/deps.sh test         # and all that scripts/test.sh runs
#   bash scripts/deps.sh package      # and what scripts/package-check.sh runs
#   bash scripts/deps.sh cross ARCH   # and what scripts/cross.sh ARCH needs
#   bash scripts/deps.sh test npm     # and any other package named
set -euo pipefail

# The compiler, CMake, libelf and googletest (the build looks for it even
# when only the program is built).
packages=(g++ cmake make pkg-config libelf-dev libgtest-dev binutils)
case ${1:-} in
test)
    shift
    # mandoc: the manual-page tests; zsh: the zsh completion test; valgrind:
    # scripts/valgrind.sh; clang: scripts/fuzz.sh, whose libFuzzer and
    # sanitizer runtimes (LeakSanitizer too) Debian 12 ships apart, in
    # libclang-rt-14-dev for its clang 14. clang-16 with libc++ and
    # googletest's sources: the build with the C++ library and compiler
    # FreeBSD uses (Debian's libgtest is built against libstdc++).
    packages+=(mandoc zsh valgrind clang libclang-rt-14-dev
               clang-16 libc++-16-dev libc++abi-16-dev googletest)
    ;;
cross)
    shift
    # scripts/cross.sh ARCH: Debian's cross compiler, qemu-user-static (its
    # binfmt_misc entry runs the tests' ARCH programs), googletest's sources,
    # and the target's libelf and C++ library where Debian builds that
    # architecture (arm64; riscv64's are built from the sources dpkg-dev
    # unpacks, with make, and gawk, which elfutils' build runs).
    arch=${1:?deps.sh cross ARCH}
    shift
    packages+=("g++-$arch-linux-gnu" qemu-user-static googletest)
    case $arch in
    aarch64) packages+=(libelf-dev:arm64 zlib1g-dev:arm64 libstdc++6:arm64) ;;
    riscv64) packages+=(dpkg-dev make gawk) ;;
    esac
    ;;
package)
    shift
    # git: the clones the tarball is made in; dpkg-dev and debhelper: the
    # Debian package (apt-get build-dep adds the rest); lintian checks it;
    # autopkgtest runs its tests on the installed program.
    packages+=(git dpkg-dev debhelper lintian autopkgtest)
    ;;
esac
packages+=("$@")

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
        missing+=("$package")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "installing: ${missing[*]}" >&2
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
