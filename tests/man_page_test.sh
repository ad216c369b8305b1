#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Checks the manual page with mandoc: "lint" fails on any message about the
# page, "synopsis" fails unless its SYNOPSIS is the program's usage text.
# Exits 77 (skipped) without mandoc.
# Usage: man_page_test.sh lint MAN_PAGE
#        man_page_test.sh synopsis MAN_PAGE OMBRIX
set -eu
mode=$1
page=$2
command -v mandoc >/dev/null 2>&1 || { echo "mandoc is not installed"; exit 77; }

tmp=$(mktemp -d "${TMPDIR:-/tmp}/ombrix-man.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

case $mode in
lint)
    status=0
    mandoc -Tlint "$page" >"$tmp/lint" 2>&1 || status=$?
    # mandoc looks the .Xr references up among the pages installed on this
    # machine (and in its mandoc.db, which Debian does not build), so those
    # two messages tell about the machine, not the page; they are shown only.
    grep -E 'referenced manual not found|outdated mandoc\.db lacks' "$tmp/lint" | sed 's/^/note: /' || true
    if grep -vE 'referenced manual not found|outdated mandoc\.db lacks' "$tmp/lint" >"$tmp/messages" ||
        [ "$status" -gt 1 ]; then
        cat "$tmp/messages"
        echo "mandoc -Tlint $page: exit $status, messages above"
        exit 1
    fi
    ;;
synopsis)
    ombrix=$3
    mandoc -Tascii -O width=300 "$page" | awk '{ gsub(/.\b/, ""); print }' |
        sed -n '/^SYNOPSIS$/,/^[A-Z]/p' | sed -e '1d' -e '$d' -e '/^$/d' -e 's/^ *//' >"$tmp/synopsis"
    "$ombrix" -h | sed -e 's/^usage: //' -e 's/^ *//' >"$tmp/usage"
    if ! cmp -s "$tmp/synopsis" "$tmp/usage"; then
        diff -u "$tmp/usage" "$tmp/synopsis" || true
        echo "the SYNOPSIS of $page is not the usage text of ombrix -h"
        exit 1
    fi
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
