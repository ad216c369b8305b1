#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds googletest from Debian's sources (/usr/src/googletest, package
# googletest) with the compiler and flags given, into DIR/installed, once
# (remove DIR to build it again): for builds whose C++ library or processor
# Debian's libgtest, built against libstdc++ for this machine, does not fit.
#   scripts/googletest.sh DIR [cmake arguments]
set -euo pipefail
dir=${1:?usage: scripts/googletest.sh DIR [cmake arguments]}
shift
[ -f "$dir/installed/.done" ] && exit 0
cmake -S /usr/src/googletest -B "$dir/build" "$@" -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$dir/installed" >/dev/null
cmake --build "$dir/build" -j"$(nproc)" >/dev/null
cmake --install "$dir/build" >/dev/null
touch "$dir/installed/.done"
