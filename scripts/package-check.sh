#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Checks the release as users get it, made from the committed tree (HEAD):
#  1. scripts/release.sh in two clones in two directories, seconds apart,
#     gives the same bytes;
#  2. the tarball, unpacked where no git can be found, builds, and the
#     program lists its self-test bundle; the static program (x86-64) is
#     the same in both clones, SHA256SUMS holds, and it runs alone in an
#     empty root directory, where it unpacks what the tarball's build does;
#  3. in that tree, "apt-get build-dep -y ./" and "dpkg-buildpackage -us -uc
#     -b" make the Debian package (its tests run in the build), and lintian
#     finds no error and no warning in the .deb and the .changes;
#  4. the package's autopkgtest runs the end-to-end tests on the installed
#     /usr/bin/ombrix (it installs the package on this machine).
# The port's distinfo is compared with the tarball: a difference is only
# reported, as it is normal between releases, unless --release is given.
# Run as root or with sudo available (packages are installed).
#   bash scripts/package-check.sh [--release]
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
release_check=no
began=$(date +%s)
[ "${1:-}" = --release ] && release_check=yes
bash scripts/deps.sh package
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)

work=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
    echo "note: uncommitted changes are not checked: the release is made from HEAD" >&2

echo "== the release tarball, twice"
git clone -q "$repo" "$work/one/ombrix"
git clone -q "$repo" "$work/two/somewhere/else"
first=$(bash "$work/one/ombrix/scripts/release.sh" | tail -n 1)
sleep 2
second=$(cd / && umask 077 && bash "$work/two/somewhere/else/scripts/release.sh" | tail -n 1)
cmp "$first" "$second"
sha256sum "$first" "$second"
written=$work/one/ombrix/packaging/freebsd/distinfo
if git show HEAD:packaging/freebsd/distinfo 2>/dev/null | cmp -s - "$written"; then
    echo "packaging/freebsd/distinfo matches the tarball"
elif [ "$release_check" = yes ]; then
    echo "packaging/freebsd/distinfo does not match the tarball; it should read:" >&2
    cat "$written" >&2
    exit 1
else
    echo "note: packaging/freebsd/distinfo describes another tree (run scripts/release.sh and commit it before a release)"
fi

echo "== built from the tarball, without git"
# A directory of every program on the search path but git.
mkdir -p "$work/nogit" "$work/src"
IFS=: read -r -a path_dirs <<<"$PATH"
for dir in "${path_dirs[@]}"; do
    for program in "$dir"/*; do
        name=${program##*/}
        case $name in git | git-*) continue ;; esac
        [ -x "$program" ] && [ ! -e "$work/nogit/$name" ] && ln -s "$program" "$work/nogit/$name"
    done
done
nogit=(env "PATH=$work/nogit" GIT_CEILING_DIRECTORIES="$work")
tar -xzf "$first" -C "$work/src"
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d)
! "${nogit[@]}" sh -c 'command -v git' >/dev/null || { echo "git is still reachable" >&2; exit 1; }
"${nogit[@]}" cmake -S "$tree" -B "$work/build" -DOMBRIX_TESTS=OFF >/dev/null
"${nogit[@]}" cmake --build "$work/build" -j"$(nproc)" >/dev/null
"$work/build/ombrix" -t -l

static=${first%.tar.gz}-linux-x86_64
if [ -f "$static" ]; then
    echo "== the static program, alone"
    cmp "$static" "${second%.tar.gz}-linux-x86_64"
    cmp "${first%/*}/SHA256SUMS" "${second%/*}/SHA256SUMS"
    (cd "${first%/*}" && sha256sum -c SHA256SUMS)
    # No library, no /proc, no /dev: only the program and the output directory.
    root=$work/empty-root
    mkdir -p "$root/out"
    cp "$static" "$root/ombrix"
    "${sudo[@]}" chroot "$root" /ombrix -t -l
    "${sudo[@]}" chroot "$root" /ombrix -o /out /ombrix
    "$work/build/ombrix" -t -o "$work/built-out"
    diff -r "$work/built-out" "$root/out"
    echo "the static program unpacks alone what the tarball's build does: $(find "$root/out" -type f | wc -l) files"
fi

echo "== the Debian package"
(cd "$tree" && "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -qq ./ >/dev/null)
start=$(date +%s)
(cd "$tree" && "${nogit[@]}" DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc -b >"$work/dpkg-buildpackage.log" 2>&1) || {
    tail -n 80 "$work/dpkg-buildpackage.log"
    exit 1
}
grep -E '^[0-9]+% tests passed' "$work/dpkg-buildpackage.log" || true
echo "built in $(($(date +%s) - start)) s:" "$work"/src/*.deb
changes=$(echo "$work"/src/ombrix_*.changes)
deb=$(ls "$work"/src/ombrix_*.deb)
lintian --fail-on error,warning "$changes" "$deb" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log"
    exit 1
}
grep -v '^running with root privileges' "$work/lintian.log" || true
if grep -E '^[EW]: ' "$work/lintian.log"; then
    exit 1
fi
echo "lintian: no error, no warning"

echo "== autopkgtest on the installed package"
"${sudo[@]}" autopkgtest "$deb" "$tree" -- null >"$work/autopkgtest.log" 2>&1 || {
    tail -n 80 "$work/autopkgtest.log"
    exit 1
}
# The log names the test's outcome as it ends and again in its summary.
grep -E '^installed-program +' "$work/autopkgtest.log" | tail -n 1
echo "== release and package checks passed: $(($(date +%s) - began)) s"
