#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds every target for another processor with Debian's cross compiler,
# warnings fatal, in build-ARCH, and runs the suite there under qemu-user.
#   scripts/cross.sh aarch64 [ctest arguments]   # build and run the suite
#   scripts/cross.sh riscv64 --build-only        # build every target only
# The target's libraries come from Debian's packages of that architecture
# (dpkg --add-architecture; the arm64 ones), or, for riscv64, which Debian 12
# does not build, from zlib's and elfutils' Debian sources built here with the
# cross compiler into build-riscv64/prefix (once). googletest is built from
# Debian's sources (/usr/src/googletest) with the cross compiler (once; remove
# build-ARCH/googletest to build it again).
# The tests start the program (an ARCH executable) themselves: the kernel must
# hand such executables to qemu, which the qemu-user-static package's own
# binfmt_misc entry does, registered here with its F flag (as root). Where
# that cannot be done the suite is not run and the script fails, saying why.
set -euo pipefail
cd "$(dirname "$0")/.."
arch=${1:?usage: scripts/cross.sh aarch64|riscv64 [--build-only] [ctest arguments]}
shift
run=1
if [ "${1:-}" = --build-only ]; then
    run=0
    shift
fi
case $arch in
aarch64) debian_arch=arm64 ;;
riscv64) debian_arch=riscv64 ;;
*) echo "cross.sh: unknown architecture $arch (aarch64 or riscv64)" >&2; exit 2 ;;
esac
triplet=$arch-linux-gnu
jobs=$(nproc)
dir=$PWD/build-$arch
gtest=$dir/googletest
prefix=$dir/prefix
start=$(date +%s)

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# Only arm64 has packages in Debian 12.
if [ "$arch" = aarch64 ] && ! dpkg --print-foreign-architectures | grep -qx "$debian_arch"; then
    "${sudo[@]}" dpkg --add-architecture "$debian_arch"
    "${sudo[@]}" apt-get update -qq
fi
bash scripts/deps.sh cross "$arch"

toolchain=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-$triplet.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo)

if [ "$arch" = riscv64 ] && [ ! -f "$prefix/.done" ]; then
    # zlib and libelf from the release's own sources, fetched by apt-get
    # with a private list of source archives (the machine's Debian entries
    # for this release, as deb-src), leaving the machine's apt alone.
    apt=$dir/apt
    rm -rf "$apt" "$dir/src" "$prefix"
    mkdir -p "$apt/lists/partial" "$apt/parts" "$apt/cache/archives/partial" "$dir/src"
    . /etc/os-release
    {
        for file in /etc/apt/sources.list.d/*.sources; do
            [ -e "$file" ] || continue
            # Stanzas of the release itself (not its security updates, whose
            # sources may be elsewhere): their Types become deb-src.
            awk -v RS= -v ORS='\n\n' -v release="$VERSION_CODENAME" \
                '$0 ~ "Suites:([^\n]* )?" release "( |\n|$)" { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$file"
        done
    } >"$apt/parts/release.sources"
    if [ -e /etc/apt/sources.list ]; then
        grep -E "^deb [^#]* $VERSION_CODENAME " /etc/apt/sources.list |
            sed 's/^deb /deb-src /' >"$apt/sources.list" || true
    fi
    touch "$apt/sources.list"
    aptopts=(-o Dir::Etc::SourceList="$apt/sources.list" -o Dir::Etc::SourceParts="$apt/parts"
        -o Dir::State::Lists="$apt/lists" -o Dir::Cache="$apt/cache" -o APT::Sandbox::User=root)
    apt-get "${aptopts[@]}" update -qq
    (cd "$dir/src" && apt-get "${aptopts[@]}" source -qq zlib elfutils >/dev/null)
    zlib_src=$(find "$dir/src" -maxdepth 1 -type d -name 'zlib-*' | head -1)
    elfutils_src=$(find "$dir/src" -maxdepth 1 -type d -name 'elfutils-*' | head -1)
    (cd "$zlib_src" && CC=$triplet-gcc CFLAGS='-O2 -fPIC' ./configure --static --prefix="$prefix" >/dev/null &&
        make -j"$jobs" libz.a >/dev/null && make install >/dev/null)
    # libelf alone, a shared library with zlib inside it, as elfutils builds
    # it for Debian.
    (cd "$elfutils_src" &&
        ./configure --host="$triplet" --prefix="$prefix" --disable-debuginfod --disable-libdebuginfod \
            --without-bzlib --without-lzma --without-zstd --disable-nls \
            CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" >/dev/null &&
        make -j"$jobs" -C lib >/dev/null && make -j"$jobs" -C libelf >/dev/null &&
        make -C libelf install >/dev/null && make -C config install-pkgconfigDATA >/dev/null)
    touch "$prefix/.done"
fi
if [ "$arch" = riscv64 ]; then
    # The installed program (install_into_destdir runs it) finds libelf there too.
    toolchain+=(-DOMBRIX_CROSS_PREFIX="$prefix" -DCMAKE_INSTALL_RPATH="$prefix/lib")
fi

bash scripts/googletest.sh "$gtest" "${toolchain[@]}"
# The benchmarks too: every target is built.
cmake -S . -B "$dir" "${toolchain[@]}" -DOMBRIX_WERROR=ON -DOMBRIX_BENCH=ON \
    -DGTest_DIR="$gtest/installed/lib/cmake/GTest" >/dev/null
cmake --build "$dir" -j"$jobs"
echo "== $arch: built in $(($(date +%s) - start))s"
if [ "$run" = 0 ]; then
    exit 0
fi

# The kernel hands $arch executables to qemu: the entry the qemu-user-static
# package ships, with its F flag (the interpreter is opened now, so that it
# works in any mount namespace and chroot the tests make).
binfmt=/proc/sys/fs/binfmt_misc
entry=$binfmt/qemu-$arch
register_qemu() {
    local line
    if [ ! -e "$binfmt/register" ]; then
        "${sudo[@]}" mount -t binfmt_misc binfmt_misc "$binfmt" || return 1
    fi
    if [ -f /usr/lib/binfmt.d/qemu-$arch.conf ]; then
        line=$(grep -v '^#' "/usr/lib/binfmt.d/qemu-$arch.conf" | head -1)
    else
        echo "no /usr/lib/binfmt.d/qemu-$arch.conf from qemu-user-static" >&2
        return 1
    fi
    case $line in
    *:*F*) ;;
    *) echo "qemu-user-static's entry lacks the F flag: $line" >&2; return 1 ;;
    esac
    if [ -e "$entry" ]; then
        echo -1 | "${sudo[@]}" tee "$entry" >/dev/null || return 1
    fi
    printf '%s' "$line" | "${sudo[@]}" tee "$binfmt/register" >/dev/null || return 1
}
if ! { [ -e "$entry" ] && grep -qx enabled "$entry" && grep -q '^flags:.*F' "$entry"; }; then
    if ! register_qemu; then
        echo "cross.sh: cannot register qemu-$arch with binfmt_misc (root and a kernel with binfmt_misc" >&2
        echo "are needed): the $arch suite cannot run here; scripts/cross.sh $arch --build-only builds it" >&2
        exit 1
    fi
fi
status=0
(cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") || status=$?
echo "== $arch under qemu-user: $(($(date +%s) - start))s"
exit "$status"
