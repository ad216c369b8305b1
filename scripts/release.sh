#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Writes the release tarball dist/ombrix-VERSION.tar.gz from the committed
# tree (HEAD; what is not committed is not in it) and the FreeBSD port's
# distinfo for it; on x86-64 Linux also the program built from that tarball
# as one static executable, dist/ombrix-VERSION-linux-x86_64, which needs no
# library on the system it runs on; then dist/SHA256SUMS over both, and
# prints the tarball's path as its last line. The bytes depend on the commit
# alone: two clones anywhere, at any time, give the same files (times from
# the commit, entries sorted, owner root and modes 644 or 755, gzip without a
# name or time; no build path in the program, which is stripped).
#   bash scripts/release.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
port=packaging/freebsd

die() {
    echo "release: $*" >&2
    exit 1
}
command -v git >/dev/null || die "needs git (apt-get install git, pkg install git)"
git rev-parse --verify -q HEAD >/dev/null 2>&1 || die "$root is not a git clone with a commit"

# One version, set in CMakeLists.txt; the Debian changelog and the port
# must say the same before a tarball is named after it.
version=$(sed -n 's/^project(ombrix .*VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no project version in CMakeLists.txt"
changelog=$(git show HEAD:debian/changelog | sed -n '1s/^ombrix (\([^)]*\)).*/\1/p')
[ "${changelog%-*}" = "$version" ] || die "debian/changelog says ${changelog:-nothing}, CMakeLists.txt $version"
distversion=$(git show HEAD:$port/Makefile | sed -n 's/^DISTVERSION=[[:space:]]*//p')
[ "$distversion" = "$version" ] || die "the port says ${distversion:-nothing}, CMakeLists.txt $version"
[ "$(git show HEAD:CMakeLists.txt)" = "$(cat CMakeLists.txt)" ] || die "CMakeLists.txt differs from HEAD's: commit it first"
if [ -n "$(git status --porcelain --untracked-files=no -- . ":(exclude)$port/distinfo")" ]; then
    echo "release: uncommitted changes are not in the tarball, which is made from HEAD" >&2
fi

name=ombrix-$version
tarball=dist/$name.tar.gz
# Every entry's time is that of the last commit that changed what the
# tarball holds, so that committing the distinfo written below changes
# neither the tarball nor the distinfo.
epoch=$(git log -1 --format=%ct HEAD -- . ":(exclude)$port/distinfo")

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-release.XXXXXX")
trap 'rm -rf "$work"' EXIT
# git archive leaves out what .gitattributes marks export-ignore (the distinfo).
git archive --format=tar --prefix="$name/" HEAD | tar -x -m -C "$work" -f -
mkdir -p dist
LC_ALL=C tar -c -C "$work" --format=gnu --sort=name --mtime="@$epoch" \
    --owner=0 --group=0 --numeric-owner --mode='u=rwX,go=rX' -f - "$name" |
    gzip -9 -n >"$work/$name.tar.gz"
mv "$work/$name.tar.gz" "$tarball"

# The port fetches this tarball: its checksum, size and the commit's time.
sha256=$(sha256sum "$tarball" | cut -d' ' -f1)
size=$(wc -c <"$tarball" | tr -d ' ')
printf 'TIMESTAMP = %s\nSHA256 (%s) = %s\nSIZE (%s) = %s\n' \
    "$epoch" "$name.tar.gz" "$sha256" "$name.tar.gz" "$size" >"$work/distinfo"
if ! cmp -s "$work/distinfo" "$port/distinfo"; then
    cp "$work/distinfo" "$port/distinfo"
    echo "release: wrote $port/distinfo for $name.tar.gz: commit it" >&2
fi
# The static program, from the tarball's tree as a user would build it. The
# places of the tree and the build are mapped away, so that the program
# does not depend on where the clone is.
sums=("$name.tar.gz")
if [ "$(uname -s)-$(uname -m)" = Linux-x86_64 ]; then
    binary=$name-linux-x86_64
    tree=$work/$name
    build=$work/static
    maps="-ffile-prefix-map=$tree=$name -ffile-prefix-map=$build=build"
    SOURCE_DATE_EPOCH=$epoch cmake -S "$tree" -B "$build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_STATIC=ON \
        -DOMBRIX_TESTS=OFF -DCMAKE_C_FLAGS="$maps" -DCMAKE_CXX_FLAGS="$maps" >/dev/null
    SOURCE_DATE_EPOCH=$epoch cmake --build "$build" -j"$(nproc)" >/dev/null
    # Checked before stripping, which takes the symbols the check reads.
    sh "$tree/tests/hardening_test.sh" "$build/ombrix" readelf ON 1 >&2 || die "$binary is not hardened"
    objcopy --strip-all "$build/ombrix" "$work/$binary"
    chmod 755 "$work/$binary"
    touch -d "@$epoch" "$work/$binary"
    mv "$work/$binary" "dist/$binary"
    sums+=("$binary")
fi
(cd dist && sha256sum "${sums[@]}") >"$work/SHA256SUMS"
chmod 644 "$work/SHA256SUMS"
mv "$work/SHA256SUMS" dist/SHA256SUMS
echo "$root/$tarball"
