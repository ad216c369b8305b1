#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary DESTDIR with its own prefix, checks that
# exactly bin/ombrix and share/man/man1/ombrix.1 land below it, and runs the
# installed program on its built-in self-test bundle.
# Usage: install_test.sh CMAKE BUILD_DIR MAN_PAGE
set -eu
cmake=$1
build=$2
page=$3

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-install.XXXXXX")
# cmake --install always writes install_manifest.txt into the build directory:
# keep any earlier one here and put the build directory back as it was.
manifest="$build/install_manifest.txt"
had_manifest=no
if [ -e "$manifest" ]; then
    cp -p "$manifest" "$tmp/manifest.saved"
    had_manifest=yes
fi
cleanup() {
    if [ "$had_manifest" = yes ]; then
        cp -p "$tmp/manifest.saved" "$manifest"
    else
        rm -f "$manifest"
    fi
    rm -rf "$tmp"
}
trap cleanup EXIT

fail() {
    echo "install test: $*" >&2
    exit 1
}

prefix=/opt/ombrix-install-test
DESTDIR="$tmp/root" "$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 ||
    { cat "$tmp/install.log" >&2; fail "cmake --install failed"; }

installed=$(cd "$tmp/root" && find . ! -type d | sort)
expected="./opt/ombrix-install-test/bin/ombrix
./opt/ombrix-install-test/share/man/man1/ombrix.1"
[ "$installed" = "$expected" ] || fail "installed files:
$installed
expected:
$expected"

bin="$tmp/root$prefix/bin/ombrix"
[ -x "$bin" ] || fail "$bin is not executable"
cmp -s "$tmp/root$prefix/share/man/man1/ombrix.1" "$page" || fail "the installed man page differs from $page"

# The installed copy must carry its own self-test bundle: list it from a
# directory of our own (listing creates nothing).
mkdir "$tmp/cwd"
status=0
(cd "$tmp/cwd" && "$bin" -t -l) >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/err" >&2; fail "installed ombrix -t -l exited $status"; }
[ ! -s "$tmp/err" ] || { cat "$tmp/err" >&2; fail "installed ombrix -t -l wrote to standard error"; }
printf '%s\n' ./tests/KOI8-U/vecher.txt ./tests/US-ASCII/wallabies.txt ./tests/UTF-16/hua.txt >"$tmp/expected"
cmp -s "$tmp/out" "$tmp/expected" || { cat "$tmp/out" >&2; fail "installed ombrix -t -l printed the lines above"; }
[ -z "$(ls -A "$tmp/cwd")" ] || fail "ombrix -t -l created files"
echo "installed bin/ombrix and share/man/man1/ombrix.1 below DESTDIR$prefix; ombrix -t -l lists the self-test bundle"
