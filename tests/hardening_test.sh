#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks that the built program carries the mitigations cmake/hardening.cmake
# asks for: a position-independent executable, read-only relocations bound at
# start, a stack that cannot execute, the stack protector and fortified
# library calls. Exits 77 (skipped) without readelf, when the build was made
# without hardening, or when it is one that fortification leaves out (a
# sanitizer or unoptimised build); in the latter, all the rest is checked
# first. On FreeBSD, whose readelf (elftoolchain) may print flags by number
# rather than by name, the dynamic flags are also read as numbers, and no
# fortified function is looked for: its _FORTIFY_SOURCE leaves C++ alone.
# Usage: hardening_test.sh OMBRIX READELF HARDEN FORTIFY
#   HARDEN: the OMBRIX_HARDEN setting; FORTIFY: 1 if the build fortifies
set -eu
ombrix=$1
readelf=${2:-readelf}
harden=$3
fortify=$4

case $harden in
ON | on | 1 | TRUE | true | YES | yes) ;;
*)
    echo "built with OMBRIX_HARDEN=$harden: nothing to check" >&2
    exit 77
    ;;
esac
command -v "$readelf" >/dev/null 2>&1 || { echo "readelf ($readelf) is not installed" >&2; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-hardening.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
"$readelf" -hW "$ombrix" >"$tmp/header"
"$readelf" -lW "$ombrix" >"$tmp/segments"
"$readelf" -dW "$ombrix" >"$tmp/dynamic"
"$readelf" -sW "$ombrix" >"$tmp/symbols"

system=$(uname -s)

missing=0
lacks() {
    echo "$ombrix: $*"
    missing=1
}

# flag_set TAG BIT: whether a number printed for the dynamic entry TAG has
# BIT set. Only what follows the tag's name counts: the tag's own value
# (0x6ffffffb for FLAGS_1) is printed before it and has bits of its own.
flag_set() {
    for value in $(awk -v tag="$1" '{
        for (i = 1; i <= NF; i++) {
            if ($i != tag && $i != "(" tag ")") continue
            for (j = i + 1; j <= NF; j++) {
                v = $j
                gsub(/[(),]/, "", v)
                if (v ~ /^0[xX][0-9a-fA-F]+$/) print v
            }
        }
    }' "$tmp/dynamic"); do
        [ $(($value & $2)) -ne 0 ] && return 0
    done
    return 1
}

grep -Eq '^ *Type: +DYN' "$tmp/header" || lacks "not a position-independent executable (ELF type is not DYN)"
case $system in
FreeBSD)
    # DF_1_PIE; a shared library is DYN too, but has no such flag.
    grep -w FLAGS_1 "$tmp/dynamic" | grep -qw PIE || flag_set FLAGS_1 0x08000000 ||
        lacks "no PIE (0x08000000) in FLAGS_1 of the dynamic section"
    ;;
*)
    grep -w FLAGS_1 "$tmp/dynamic" | grep -qw PIE || lacks "no PIE in FLAGS_1 of the dynamic section"
    ;;
esac
grep -Eq '^ *GNU_RELRO ' "$tmp/segments" || lacks "no GNU_RELRO program header"
case $system in
FreeBSD)
    # By name or by number: DF_BIND_NOW in FLAGS, DF_1_NOW in FLAGS_1.
    grep -Ew 'FLAGS|FLAGS_1' "$tmp/dynamic" | grep -Eqw 'BIND_NOW|NOW' || flag_set FLAGS 0x8 ||
        flag_set FLAGS_1 0x1 || lacks "not bound now (no BIND_NOW in FLAGS, no NOW in FLAGS_1)"
    ;;
*)
    grep -Ew 'FLAGS|FLAGS_1' "$tmp/dynamic" | grep -Eqw 'BIND_NOW|NOW' ||
        lacks "not bound now (no BIND_NOW in FLAGS, no NOW in FLAGS_1)"
    ;;
esac
# The flags stand between the sizes and the alignment, and may hold spaces.
stack=$(awk '$1 == "GNU_STACK" { f = ""; for (i = 7; i < NF; i++) f = f $i; print f ? f : "?" }' "$tmp/segments")
case $stack in
"") lacks "no GNU_STACK program header (the stack would be executable)" ;;
*E*) lacks "an executable stack (GNU_STACK flags $stack)" ;;
esac
grep -q '__stack_chk_fail' "$tmp/symbols" || lacks "no reference to __stack_chk_fail (stack protector)"

if [ "$fortify" != 1 ]; then
    [ "$missing" = 0 ] || exit 1
    echo "this build is not fortified (sanitizer or unoptimised): all else holds, fortification unchecked" >&2
    exit 77
fi
if [ "$system" = FreeBSD ]; then
    [ "$missing" = 0 ] || exit 1
    echo "FreeBSD fortifies no C++ calls: all else holds, fortification unchecked" >&2
    exit 0
fi
grep -E ' __[A-Za-z0-9_]+_chk(@|$| )' "$tmp/symbols" | grep -qv '__stack_chk_fail' ||
    lacks "no fortified __*_chk function referenced (_FORTIFY_SOURCE)"
exit "$missing"
