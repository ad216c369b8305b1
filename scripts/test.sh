#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Installs the Debian packages that are missing, and runs every test stage
# of DEVELOPMENT.md ("Testing") in order, each saying how long it took; with
# OMBRIX_REAL_BUN=1 also the checks against real Bun executables, which
# download about 490 MiB. What it leaves on the machine is said there too.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)

run_suite() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -DOMBRIX_WERROR=ON "$@" >/dev/null
    cmake --build "$dir" -j"$jobs"
    (cd "$dir" && ctest --output-on-failure -j"$jobs")
}

# stage NAME COMMAND...: runs one stage and says how long it took.
stage() {
    local name=$1 start
    shift
    echo "== $name"
    start=$(date +%s)
    "$@"
    echo "== $name: $(($(date +%s) - start)) s"
}

release_suite() { run_suite build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo; }
sanitized_suite() {
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        run_suite build-sanitize -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=ON
}
real_bun() {
    bash scripts/deps.sh test npm
    OMBRIX=build-test/ombrix scripts/real-bun-check
}

stage "release build, warnings fatal" release_suite
stage "clang 16 and libc++, warnings fatal" bash scripts/libcxx.sh
stage "AArch64 under qemu-user, warnings fatal" bash scripts/cross.sh aarch64 -LE race
stage "RISC-V 64 under qemu-user, warnings fatal" bash scripts/cross.sh riscv64 -LE race
stage "AddressSanitizer + UndefinedBehaviorSanitizer" sanitized_suite
stage "end-to-end tests under valgrind memcheck" bash scripts/valgrind.sh
stage "fuzzing" bash scripts/fuzz.sh "${OMBRIX_FUZZ_SECONDS:-15}"
stage "the release tarball, the static program and the Debian package" bash scripts/package-check.sh
if [ "${OMBRIX_REAL_BUN:-0}" = 1 ]; then
    stage "real Bun executables" real_bun
fi
echo "== all tests passed"
