#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Resource bounds on bundles that are hostile in number: 100,000 and
# 1,000,000 modules of one byte each, listed (-l), skipped as unsafe (each
# name climbs out of the output directory, so each gets a warning) and not
# selected (a pattern that matches none). For each run it prints the time and
# the peak resident memory, and checks that
#   - peak memory stays within the input's size + SLACK_MIB (default 8),
#   - ten times the modules take at most MAX_RATIO (default 15) times as long.
# Usage: bench/bounds.sh [BUILD_DIR]   (default build-bounds; ~300 MiB in $TMPDIR)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bounds}
slack_mib=${SLACK_MIB:-8}
max_ratio=${MAX_RATIO:-15}
bash scripts/deps.sh time
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BENCH=ON -DOMBRIX_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target ombrix make_inputs >/dev/null
ombrix=$PWD/$build/ombrix
make_inputs=$PWD/$build/bench/make_inputs

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir out

for count in 100000 1000000; do
    "$make_inputs" many "$count" "safe.$count"
    "$make_inputs" many "$count" "unsafe.$count" unsafe
done

failed=0
# measure NAME COUNT INPUT ARGS...: one run; prints seconds, peak KiB, input
# KiB and checks the memory bound. Standard output and error are discarded:
# a million lines are the load, not the result.
measure() {
    local name=$1 count=$2 input=$3
    shift 3
    local status=0
    /usr/bin/time -f '%e %M' -o time.txt "$ombrix" "$@" >/dev/null 2>&1 || status=$?
    local seconds kib input_kib bound verdict
    read -r seconds kib < <(tail -n 1 time.txt)
    input_kib=$(( $(stat -c %s "$input") / 1024 ))
    bound=$((input_kib + slack_mib * 1024))
    verdict=ok
    if [ "$kib" -gt "$bound" ]; then
        verdict="OVER (bound $bound KiB)"
        failed=1
    fi
    printf '%-13s %8d modules  status %2d  %7.2f s  peak %7d KiB  input %7d KiB  %s\n' \
        "$name" "$count" "$status" "$seconds" "$kib" "$input_kib" "$verdict"
    echo "$seconds" > "seconds.$name.$count"
}

for count in 100000 1000000; do
    measure list "$count" "safe.$count" -l -o out "safe.$count"
    measure unsafe "$count" "unsafe.$count" -o out "unsafe.$count"
    measure not-selected "$count" "safe.$count" -o out "safe.$count" 'no-such-module'
done

for name in list unsafe not-selected; do
    small=$(cat "seconds.$name.100000")
    large=$(cat "seconds.$name.1000000")
    if awk -v s="$small" -v l="$large" -v m="$max_ratio" 'BEGIN { exit !(l <= m * (s > 0.01 ? s : 0.01)) }'; then
        verdict=ok
    else
        verdict="OVER (at most $max_ratio)"
        failed=1
    fi
    awk -v n="$name" -v s="$small" -v l="$large" -v v="$verdict" \
        'BEGIN { printf "%-13s 1,000,000 / 100,000 modules: %.2f s / %.2f s = %.1f times  %s\n", n, l, s, (s > 0 ? l / s : 0), v }'
done
if [ -n "$(ls -A out)" ]; then
    echo "the output directory is not empty" >&2
    failed=1
fi
exit "$failed"
