#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# The version is set once, in CMakeLists.txt: checks that the Debian
# changelog's latest entry and the FreeBSD port say the same, and that the
# port's distinfo (absent from a release tarball, which it describes) names
# the tarball of that version; and that the program carries it where what(1)
# and strings(1) find it.
# Usage: version_test.sh VERSION SOURCE_DIR PROGRAM
set -eu
version=$1
source=$2
program=$3
failed=0
differs() {
    echo "$1 says $2, the project $version"
    failed=1
}

changelog=$(sed -n '1s/^ombrix (\([^)]*\)).*/\1/p' "$source/debian/changelog")
# A native package's version, or an upstream version with a Debian revision.
[ "${changelog%-*}" = "$version" ] || differs debian/changelog "${changelog:-nothing}"
port=$(sed -n 's/^DISTVERSION=[[:space:]]*//p' "$source/packaging/freebsd/Makefile")
[ "$port" = "$version" ] || differs "the port's DISTVERSION" "${port:-nothing}"
distinfo=$source/packaging/freebsd/distinfo
if [ -f "$distinfo" ]; then
    for field in SHA256 SIZE; do
        named=$(sed -n "s/^$field (\\(.*\\)) = .*/\\1/p" "$distinfo")
        [ "$named" = "ombrix-$version.tar.gz" ] ||
            differs "the port's distinfo ($field)" "${named:-nothing} (run scripts/release.sh)"
    done
fi
# tr: strings(1) is binutils', not everywhere; the mark ends at a zero byte.
mark=$(tr -c '[:print:]' '\n' <"$program" | sed -n 's/^@(#)ombrix //p')
[ "$mark" = "$version" ] || differs "the program's @(#) mark" "${mark:-nothing}"
[ "$failed" = 0 ] && echo "debian/changelog and the port say $version"
exit "$failed"
