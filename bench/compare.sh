#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Whole-process comparisons, measured side by side in one run with hyperfine:
# unpacking against tar and cp, listing against the program's own start-up,
# the whole-file scan against cat, each case against its floor (what the
# kernel allows for the same work, bench/floors), and each run's peak memory.
# Run it with TMPDIR on each file system that matters (a disk, and tmpfs).
# Usage: bench/compare.sh [RUNS]   (needs about 1 GiB in $TMPDIR)
# With OMBRIX_BASELINE naming another build of the program (an earlier
# version, say), a few runs are also set against it side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
bash scripts/deps.sh hyperfine time libbenchmark-dev
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DOMBRIX_BENCH=ON -DOMBRIX_TESTS=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target ombrix make_inputs copy_floor create_floor list_floor >/dev/null
# The same program without its sandbox, to show what confinement costs.
cmake -S . -B build-bench-unconfined -DCMAKE_BUILD_TYPE=Release -DOMBRIX_SANDBOX=OFF -DOMBRIX_TESTS=OFF >/dev/null
cmake --build build-bench-unconfined -j"$(nproc)" --target ombrix >/dev/null
ombrix=$PWD/build-bench/ombrix
unconfined=$PWD/build-bench-unconfined/ombrix
make_inputs=$PWD/build-bench/bench/make_inputs
floors=$PWD/build-bench/bench

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

median() {  # median seconds of command N (0-based) in a hyperfine JSON export
    grep -o '"median": *[0-9.e-]*' "$1" | sed -n "$(($2 + 1))p" | sed 's/.*: *//'
}
compare() {  # NAME GOAL JSON: prints both medians and their ratio
    local a b
    a=$(median "$3" 0)
    b=$(median "$3" 1)
    awk -v n="$1" -v g="$2" -v a="$a" -v b="$b" \
        'BEGIN { printf "%-34s ombrix %8.2f ms  other %8.2f ms  ratio %.2f (goal: %s)\n", n, a*1000, b*1000, a/b, g }' \
        >> results.txt
}
measured=0
measure() {  # NAME GOAL HYPERFINE-ARGUMENTS...: runs hyperfine, then compares its first two commands
    local name=$1 goal=$2
    shift 2
    measured=$((measured + 1))
    hyperfine --export-json "m$measured.json" "$@" >&2
    compare "$name" "$goal" "m$measured.json"
}
peak() {  # NAME COMMAND...: peak resident memory of one run
    local kb
    kb=$(/usr/bin/time -f '%M' "${@:2}" 2>&1 >/dev/null | tail -n 1)
    printf '%-34s peak %8s KiB\n' "$1" "$kb" >> results.txt
}

echo "making inputs in $work" >&2
"$make_inputs" tree 10000 tree tree.bundle
tar -cf tree.tar -C tree .
"$make_inputs" big $((256 << 20)) big.bin big.bundle
"$make_inputs" tree 100 small small.bundle
"$make_inputs" deep 200 1000 deep.bundle
# One chain of 2,000 levels, also as a tar file; and a hostile one of 40,000
# levels, which ends where a directory's path reaches PATH_MAX.
"$make_inputs" deep 1 2000 deep2000.bundle deep2000
tar -cf deep2000.tar -C deep2000 .
"$make_inputs" deep 1 40000 deep40000.bundle
head -c $((100 << 20)) /dev/urandom > filler.bin
cp /bin/true small.elf
chmod u+w small.elf
objcopy --add-section .filler=filler.bin --add-section .bun=small.bundle \
    --set-section-flags .bun=alloc,readonly small.elf large.elf
cat filler.bin small.bundle > large.blob
"$make_inputs" tree 2 two two.bundle
objcopy --add-section .bun=two.bundle --set-section-flags .bun=alloc,readonly small.elf two.elf

# Into an existing, empty output directory, so that every target is tested
# for existence first; then over the same tree, every file replaced.
measure "unpack 10,000 modules vs tar -xf" "<= 0.85 disk, < 1.0 tmpfs" \
    -N -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out'" \
    "$ombrix -o out tree.bundle" "tar -xf tree.tar -C out"
measure "replace 10,000 files (-f) vs tar -xf" "about 1" \
    -N -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out && tar -xf tree.tar -C out'" \
    "$ombrix -f -o out tree.bundle" "tar -xf tree.tar -C out"
measure "unpack one 256 MiB module vs cp" "<= 1.3" \
    -N -w 1 -r "$runs" --prepare 'rm -rf out' \
    "$ombrix -o out big.bundle" "sh -c 'mkdir out && cp big.bin out/big.bin'"
measure "list 10,000 modules vs ombrix -h" "a few ms" \
    -N -w 3 -r "$((runs * 5))" \
    "$ombrix -l -o out tree.bundle" "$ombrix -h"
measure "list 100 MiB ELF vs ombrix -h" "<= 1.2" \
    -N -w 3 -r "$((runs * 5))" \
    "$ombrix -l large.elf" "$ombrix -h"
measure "scan 100 MiB non-ELF vs cat" "<= 1.5" \
    -w 2 -r "$runs" \
    "$ombrix -l large.blob >/dev/null" "cat large.blob >/dev/null"

# Against what the kernel allows for the same work (bench/floors).
read -r big_offset big_length _ <big.bundle.manifest
measure "unpack 10,000 modules vs its floor" "<= 1.2 tmpfs" \
    -N -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out'" \
    "$ombrix -o out tree.bundle" "$floors/create_floor tree.bundle tree.bundle.manifest out"
measure "unpack one 256 MiB module vs its floor" "about 1" \
    -N -w 1 -r "$runs" --prepare 'rm -rf out' \
    "$ombrix -o out big.bundle" "sh -c 'mkdir out && $floors/copy_floor big.bundle $big_offset $big_length out/big.bin'"
measure "list 100 MiB ELF vs its floor" "<= 1.15 static" \
    -N -w 3 -r "$((runs * 5))" \
    "$ombrix -l large.elf" "$floors/list_floor large.elf"

measure "unpack 10,000: sandbox vs none" "about 1" \
    -N -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out'" \
    "$ombrix -o out tree.bundle" "$unconfined -o out tree.bundle"
measure "list 100 MiB ELF: sandbox vs none" "about 1" \
    -N -w 3 -r "$((runs * 5))" \
    "$ombrix -l large.elf" "$unconfined -l large.elf"
measure "unpack 2,000 levels vs tar -xf" "< 0.3 s" \
    -N -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out'" \
    "$ombrix -o out deep2000.bundle" "tar -xf deep2000.tar -C out"
measure "40,000 levels (refused): sandbox vs none" "< 0.3 s" \
    -N -i -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out'" \
    "$ombrix -o out deep40000.bundle" "$unconfined -o out deep40000.bundle"

if [ -n "${OMBRIX_BASELINE:-}" ]; then
    measure "unpack 10,000: this vs baseline" "within 5 %" \
        -N -w 2 -r "$runs" --prepare "sh -c 'rm -rf out && mkdir out'" \
        "$ombrix -o out tree.bundle" "$OMBRIX_BASELINE -o out tree.bundle"
    measure "list 100 MiB ELF: this vs baseline" "within 5 %" \
        -N -w 3 -r "$((runs * 5))" \
        "$ombrix -l large.elf" "$OMBRIX_BASELINE -l large.elf"
    measure "unpack a 2-module ELF: this vs baseline" "<= 1.3" \
        -N -w 3 -r "$((runs * 5))" --prepare "rm -rf out" \
        "$ombrix -o out two.elf" "$OMBRIX_BASELINE -o out two.elf"
fi

rm -rf out; peak "unpack 10,000 modules" "$ombrix" -o out tree.bundle
rm -rf out; peak "unpack one 256 MiB module" "$ombrix" -o out big.bundle
peak "list 100 MiB ELF" "$ombrix" -l large.elf
peak "scan 100 MiB non-ELF" "$ombrix" -l large.blob
rm -rf out; mkdir out; peak "unpack 200 chains 1,000 deep" "$ombrix" -o out deep.bundle
rm -rf out
cat results.txt
