#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds the libFuzzer targets of fuzz/ (clang++, ASan + UBSan) in build-fuzz and
# runs each one for SECONDS_PER_TARGET seconds (default 15) on a copy of its
# seed corpus, so that fuzz/corpus/ never grows. Exits non-zero on any finding;
# the reproducer is left in the run's directory, which is then printed.
#
#   bash scripts/fuzz.sh          # about a minute, as in the test run
#   bash scripts/fuzz.sh 600      # a longer local run: ten minutes per target
#   FUZZ_TARGETS="fuzz_elf" bash scripts/fuzz.sh 60   # one target only
#
# A reproducer is run again, with the target's messages shown, by
#   build-fuzz/fuzz_bundle path/to/crash-file
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:-15}
read -r -a targets <<<"${FUZZ_TARGETS:-fuzz_bundle fuzz_layout fuzz_names fuzz_utf16 fuzz_elf}"

bash scripts/deps.sh test
# Any clang with libFuzzer serves; Debian's clang package names its own.
cmake -S fuzz -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)"

work=$(mktemp -d)
keep_work=0
trap '[ "$keep_work" = 1 ] || rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=()
for target in "${targets[@]}"; do
    corpus=${target#fuzz_}
    mkdir -p "$work/$target/corpus" "$work/$target/findings"
    cp fuzz/corpus/"$corpus"/* "$work/$target/corpus/"
    echo "== $target: ${seconds}s"
    # -close_fd_mask=3: the program's listing and warnings go nowhere, while
    # libFuzzer keeps its own copy of stderr for its reports.
    if ! (cd "$work/$target" && "$root/build-fuzz/$target" \
            -max_total_time="$seconds" -close_fd_mask=3 -timeout=10 -rss_limit_mb=2048 \
            -dict="$root/fuzz/bundle.dict" -artifact_prefix=findings/ -print_final_stats=1 \
            corpus >"log" 2>&1); then
        failed+=("$target")
    fi
    grep -E '^(stat::number_of_executed_units|stat::new_units_added|#[0-9]+[[:space:]]+DONE)' "$work/$target/log" || true
    if [ -n "$(ls -A "$work/$target/findings")" ]; then
        failed+=("$target")
    fi
done

if [ ${#failed[@]} -gt 0 ]; then
    keep_work=1
    mapfile -t failed < <(printf '%s\n' "${failed[@]}" | sort -u)
    for target in "${failed[@]}"; do
        echo "== $target found something: $work/$target (log and findings/)" >&2
        tail -n 60 "$work/$target/log" >&2
    done
    exit 1
fi
echo "== fuzzing found nothing"
