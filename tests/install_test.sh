#!/bin/sh
# SPDX-License-Identifier: BSD-2-Clause
# Installs the build into a temporary DESTDIR with its own prefix, checks that
# exactly the files the FreeBSD port's plist names land below it (the
# program, the manual with the version in its footer, the README and licence,
# the bash and zsh completion), each as in the source tree, and runs the
# installed program on its built-in self-test bundle.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR VERSION BASH_DIR ZSH_DIR
#   BASH_DIR, ZSH_DIR: where this build puts the completion (the port keeps
#   the defaults, a distribution may not)
set -eu
cmake=$1
build=$2
source=$3
version=$4
bash_dir=$5
zsh_dir=$6
port=$source/packaging/freebsd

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

# What the port packages: its plist, where the framework compresses manuals,
# and PORTDOCS below DOCSDIR.
{
    sed -e '/^@/d' -e 's/\.gz$//' -e 's|%%DOCSDIR%%|share/doc/ombrix|' "$port/pkg-plist"
    sed -n -e 's/^PORTDOCS=[[:space:]]*//p' "$port/Makefile" | tr -s ' \t' '\n\n' | sed -e '/^$/d' -e 's|^|share/doc/ombrix/|'
} | sed -e "s|^share/bash-completion/completions/|$bash_dir/|" -e "s|^share/zsh/site-functions/|$zsh_dir/|" \
    -e "s|^\([^/]\)|$prefix/\\1|" -e 's|^|.|' | sort >"$tmp/expected"
(cd "$tmp/root" && find . ! -type d | sort) >"$tmp/installed"
cmp -s "$tmp/installed" "$tmp/expected" || fail "installed files:
$(cat "$tmp/installed")
the port's plist and PORTDOCS:
$(cat "$tmp/expected")"

at="$tmp/root$prefix"
bin="$at/bin/ombrix"
[ -x "$bin" ] || fail "$bin is not executable"
same() {
    cmp -s "$1" "$2" || fail "the installed $1 differs from $2"
}
same "$at/share/doc/ombrix/README.md" "$source/README.md"
same "$at/share/doc/ombrix/LICENSE" "$source/LICENSE"
under() {  # the staged path of a directory below the prefix, or absolute
    case $1 in
    /*) echo "$tmp/root$1" ;;
    *) echo "$at/$1" ;;
    esac
}
same "$(under "$bash_dir")/ombrix" "$source/completions/ombrix.bash"
same "$(under "$zsh_dir")/_ombrix" "$source/completions/_ombrix"
# The manual as written, with the version in its footer.
sed "s/^\.Os\$/.Os ombrix $version/" "$source/ombrix.1" >"$tmp/manual"
same "$at/share/man/man1/ombrix.1" "$tmp/manual"
grep -qx "\.Os ombrix $version" "$tmp/manual" || fail "$source/ombrix.1 has no bare .Os line for the version"

# The installed copy must carry its own self-test bundle: list it from a
# directory of our own (listing creates nothing).
mkdir "$tmp/cwd"
status=0
(cd "$tmp/cwd" && "$bin" -t -l) >"$tmp/out" 2>"$tmp/err" || status=$?
[ "$status" -eq 0 ] || { cat "$tmp/err" >&2; fail "installed ombrix -t -l exited $status"; }
[ ! -s "$tmp/err" ] || { cat "$tmp/err" >&2; fail "installed ombrix -t -l wrote to standard error"; }
printf '%s\n' ./tests/KOI8-U/vecher.txt ./tests/US-ASCII/wallabies.txt ./tests/UTF-16/hua.txt >"$tmp/listed"
cmp -s "$tmp/out" "$tmp/listed" || { cat "$tmp/out" >&2; fail "installed ombrix -t -l printed the lines above"; }
[ -z "$(ls -A "$tmp/cwd")" ] || fail "ombrix -t -l created files"
echo "installed the port's $(wc -l <"$tmp/expected") files below DESTDIR$prefix; ombrix -t -l lists the self-test bundle"
