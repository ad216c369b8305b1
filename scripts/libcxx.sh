#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds every target with clang 16 and libc++ (the compiler and C++ library
# FreeBSD uses), warnings fatal, in build-libcxx, and runs the suite there, so
# that a fault only they show is seen before a FreeBSD user meets it.
# googletest is built first from Debian's sources (/usr/src/googletest) with
# the same compiler and library, since Debian's libgtest is built against
# libstdc++ and does not link with libc++.
#   scripts/libcxx.sh [ctest arguments, e.g. -LE race]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)
dir=$PWD/build-libcxx
gtest=$dir/googletest

toolchain=(-DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 -DCMAKE_BUILD_TYPE=RelWithDebInfo
    -DCMAKE_CXX_FLAGS=-stdlib=libc++ -DCMAKE_EXE_LINKER_FLAGS=-stdlib=libc++
    -DCMAKE_SHARED_LINKER_FLAGS=-stdlib=libc++ -DCMAKE_MODULE_LINKER_FLAGS=-stdlib=libc++)

start=$(date +%s)
bash scripts/googletest.sh "$gtest" "${toolchain[@]}"
# Only this prefix: the system's libgtest must not be found instead.
cmake -S . -B "$dir" "${toolchain[@]}" -DOMBRIX_WERROR=ON -DGTest_DIR="$gtest/installed/lib/cmake/GTest" >/dev/null
cmake --build "$dir" -j"$jobs"
status=0
(cd "$dir" && ctest --output-on-failure -j"$jobs" "$@") || status=$?
echo "== clang 16 and libc++: $(($(date +%s) - start))s"
exit "$status"
