#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Whole-process comparisons: each case set against its floor (what the
# kernel allows for the same work, bench/floors) and against its peer (tar,
# cp, cat, or another form of the program), all of a case's commands run in
# turn, round after round (bench/interleave.c), so that the machine's load
# falls on each alike. Cases run on a disk and on tmpfs, and across the two.
# Usage: bench/compare.sh [RUNS]   (needs about 2 GiB on each file system)
#   OMBRIX_BENCH_DISK   a directory on a disk (default: $TMPDIR, else /var/tmp)
#   OMBRIX_BENCH_TMPFS  a directory on tmpfs (default /dev/shm; its cases are
#                       left out when it is not tmpfs)
#   OMBRIX_BENCH_BUSY=1 keeps every core busy with a spinning process meanwhile
#   OMBRIX_BASELINE     another build of the program, set against this one too
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-10}
bash scripts/deps.sh time libbenchmark-dev
build() {  # DIR CMAKE-OPTIONS...
    local dir=$1
    shift
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Release -DOMBRIX_TESTS=OFF "$@" >/dev/null
}
build build-bench -DOMBRIX_BENCH=ON
cmake --build build-bench -j"$(nproc)" \
    --target ombrix make_inputs interleave copy_floor create_floor list_floor >/dev/null
# Without the sandbox, to show what confinement costs; linked statically, to
# show what starting the shared libraries costs.
build build-bench-unconfined -DOMBRIX_SANDBOX=OFF
cmake --build build-bench-unconfined -j"$(nproc)" --target ombrix >/dev/null
build build-bench-static -DOMBRIX_STATIC=ON
cmake --build build-bench-static -j"$(nproc)" --target ombrix >/dev/null
ombrix=$PWD/build-bench/ombrix
unconfined=$PWD/build-bench-unconfined/ombrix
static=$PWD/build-bench-static/ombrix
tools=$PWD/build-bench/bench

disk_parent=${OMBRIX_BENCH_DISK:-${TMPDIR:-/var/tmp}}
tmpfs_parent=${OMBRIX_BENCH_TMPFS:-/dev/shm}
disk=$(mktemp -d "$disk_parent/ombrix-bench.XXXXXX")
tmpfs=
if [ "$(stat -f -c %T "$tmpfs_parent" 2>/dev/null)" = tmpfs ]; then
    tmpfs=$(mktemp -d "$tmpfs_parent/ombrix-bench.XXXXXX")
fi
spinners=()
finish() {
    [ ${#spinners[@]} -eq 0 ] || kill "${spinners[@]}" 2>/dev/null || true
    rm -rf "$disk" ${tmpfs:+"$tmpfs"}
}
trap finish EXIT
if [ "${OMBRIX_BENCH_BUSY:-0}" = 1 ]; then
    for _ in $(seq "$(nproc)"); do
        sh -c 'while :; do :; done' &
        spinners+=($!)
    done
fi

echo "making inputs in $disk" >&2
cd "$disk"
"$tools/make_inputs" tree 10000 tree tree.bundle
tar -cf tree.tar -C tree .
"$tools/make_inputs" big $((256 << 20)) big.bin big.bundle
"$tools/make_inputs" big $((1 << 30)) huge.bin huge.bundle
rm huge.bin
"$tools/make_inputs" wide $((256 << 20)) wide.txt wide.bundle
"$tools/make_inputs" tree 100 small small.bundle
"$tools/make_inputs" deep 200 1000 deep.bundle
"$tools/make_inputs" deep 1 2000 deep2000.bundle deep2000
tar -cf deep2000.tar -C deep2000 .
# A hostile chain of 40,000 levels, refused where a path reaches PATH_MAX.
"$tools/make_inputs" deep 1 40000 deep40000.bundle
head -c $((100 << 20)) /dev/urandom >filler.bin
cp /bin/true small.elf
chmod u+w small.elf
objcopy --add-section .filler=filler.bin --add-section .bun=small.bundle \
    --set-section-flags .bun=alloc,readonly small.elf large.elf
cat filler.bin small.bundle >large.blob
rm filler.bin
if [ -n "$tmpfs" ]; then
    cp tree.bundle tree.bundle.manifest tree.tar big.bin big.bundle big.bundle.manifest "$tmpfs"/
fi
sync

printf '%s\n' "load: $([ "${OMBRIX_BENCH_BUSY:-0}" = 1 ] && echo "busy ($(nproc) spinning processes added)" || echo "no load added")," \
    "disk: $disk ($(df --output=fstype "$disk" | tail -n 1)), tmpfs: ${tmpfs:-none}; warm page cache; medians of $runs runs" \
    >"$disk/results.txt"
printf '%-44s %9s %9s %6s %9s %6s %9s  %s\n' case "ms" "floor ms" "×floor" "peer ms" "×peer" "peak KiB" goal \
    >>"$disk/results.txt"

# WHERE NAME GOAL PREPARE OMBRIX FLOOR PEER [RUNS]: one case run in WHERE
# (its output directory "out" is made there), FLOOR and PEER "-" for none.
row() {
    local where=$1 name=$2 goal=$3 prepare=$4 mine=$5 floor=$6 peer=$7 count=${8:-$runs}
    local commands=("$mine")
    [ "$floor" = - ] || commands+=("$floor")
    [ "$peer" = - ] || commands+=("$peer")
    local lines
    lines=$(cd "$where" && "$tools/interleave" "$count" 2 "$prepare" "${commands[@]}")
    rm -rf "$where/out"
    awk -v name="$name" -v goal="$goal" -v has_floor="$([ "$floor" = - ] && echo 0 || echo 1)" \
        -v has_peer="$([ "$peer" = - ] && echo 0 || echo 1)" '
        { ms[NR] = $1; peak[NR] = $3 }
        END {
            f = has_floor ? 2 : 0
            p = has_floor ? 3 : 2
            floor = f ? sprintf("%9.2f %6.2f", ms[f], ms[1] / ms[f]) : sprintf("%9s %6s", "-", "-")
            peer = has_peer ? sprintf("%9.2f %6.2f", ms[p], ms[1] / ms[p]) : sprintf("%9s %6s", "-", "-")
            printf "%-44s %9.2f %s %s %9d  %s\n", name, ms[1], floor, peer, peak[1], goal
        }' <<<"$lines" | tee -a "$disk/results.txt" >&2
}
fresh='rm -rf out && mkdir out'

for place in disk tmpfs; do
    where=${!place}
    [ -n "$where" ] || continue
    row "$where" "10,000 small modules, $place" "<= 1.2 floor; <= 0.75 tar disk, <= 0.65 tmpfs" \
        "$fresh" "$ombrix -o out $where/tree.bundle" \
        "$tools/create_floor $where/tree.bundle $where/tree.bundle.manifest out" "tar -xf $where/tree.tar -C out"
    row "$where" "10,000 replaced (-f), $place" "about tar" \
        "$fresh && tar -xf $where/tree.tar -C out" "$ombrix -f -o out $where/tree.bundle" - \
        "tar -xf $where/tree.tar -C out"
    read -r offset length _ <"$where/big.bundle.manifest"
    row "$where" "one 256 MiB module, $place" "<= 1.15 cp" \
        "$fresh" "$ombrix -o out $where/big.bundle" \
        "$tools/copy_floor $where/big.bundle $offset $length out/big.bin" "cp $where/big.bin out/big.bin"
done
if [ -n "$tmpfs" ]; then
    read -r offset length _ <big.bundle.manifest
    row "$tmpfs" "one 256 MiB module, disk to tmpfs" "<= 1.0 cp" \
        "$fresh" "$ombrix -o out $disk/big.bundle" \
        "$tools/copy_floor $disk/big.bundle $offset $length out/big.bin" "cp $disk/big.bin out/big.bin"
    row "$tmpfs" "10,000: input on tmpfs (peer: on disk)" "<= 1.05" \
        "$fresh" "$ombrix -o out $tmpfs/tree.bundle" - "$ombrix -o out $disk/tree.bundle"
fi
row "$disk" "256 MiB of UTF-16 to UTF-8, disk" "peak <= 32 MiB" \
    "$fresh" "$ombrix -o out $disk/wide.bundle" - - 5
row "$disk" "-l 100 MiB ELF (shared libraries)" "today's or better" \
    : "$ombrix -l $disk/large.elf" "$tools/list_floor $disk/large.elf" - "$((runs * 5))"
row "$disk" "-l 100 MiB ELF (static; peer: shared)" "<= 1.15 floor" \
    : "$static -l $disk/large.elf" "$tools/list_floor $disk/large.elf" "$ombrix -l $disk/large.elf" "$((runs * 5))"
row "$disk" "-l 100 MiB non-ELF (peer: cat)" "<= 1.5 cat" \
    : "$ombrix -l $disk/large.blob" - "cat $disk/large.blob"
row "$disk" "-l 10,000 modules (peer: -h)" "a few ms" \
    : "$ombrix -l -o out $disk/tree.bundle" - "$ombrix -h" "$((runs * 5))"
row "$disk" "10,000, sandbox (peer: none)" "about 1" \
    "$fresh" "$ombrix -o out $disk/tree.bundle" - "$unconfined -o out $disk/tree.bundle"
row "$disk" "-l 100 MiB ELF, sandbox (peer: none)" "about 1" \
    : "$ombrix -l $disk/large.elf" - "$unconfined -l $disk/large.elf" "$((runs * 5))"
row "$disk" "2,000 levels (peer: tar)" "< 300 ms" \
    "$fresh" "$ombrix -o out $disk/deep2000.bundle" - "tar -xf $disk/deep2000.tar -C out"
row "$disk" "40,000 levels, refused (peer: no sandbox)" "< 300 ms" \
    "$fresh" "!$ombrix -o out $disk/deep40000.bundle" - "!$unconfined -o out $disk/deep40000.bundle"
row "$disk" "200 chains 1,000 deep (peer: no sandbox)" "linear in chains" \
    "$fresh" "$ombrix -o out $disk/deep.bundle" - "$unconfined -o out $disk/deep.bundle" 3
if [ -n "${OMBRIX_BASELINE:-}" ]; then
    row "$disk" "10,000 (peer: baseline)" "within 3 %" \
        "$fresh" "$ombrix -o out $disk/tree.bundle" - "$OMBRIX_BASELINE -o out $disk/tree.bundle"
    [ -z "$tmpfs" ] || row "$tmpfs" "10,000 on tmpfs (peer: baseline)" "within 3 %" \
        "$fresh" "$ombrix -o out $tmpfs/tree.bundle" - "$OMBRIX_BASELINE -o out $tmpfs/tree.bundle"
    row "$disk" "one 256 MiB module (peer: baseline)" "within 3 %" \
        "$fresh" "$ombrix -o out $disk/big.bundle" - "$OMBRIX_BASELINE -o out $disk/big.bundle"
    row "$disk" "-l 100 MiB ELF (peer: baseline)" "within 3 %" \
        : "$ombrix -l $disk/large.elf" - "$OMBRIX_BASELINE -l $disk/large.elf" "$((runs * 5))"
fi

# An interrupt while a 1 GiB module goes to another file system: from the
# signal to the end of the run, and nothing may be left behind.
# Job control, for without it a job started with & ignores SIGINT.
if [ -n "$tmpfs" ]; then
    set -m
    times=()
    for _ in $(seq 5); do
        rm -rf "$tmpfs/out"
        "$ombrix" -o "$tmpfs/out" "$disk/huge.bundle" 2>/dev/null &
        pid=$!
        # Once a quarter of the module is out: well inside the copy.
        until [ "$(stat -c %s "$tmpfs/out/big.bin" 2>/dev/null || echo 0)" -ge $((256 << 20)) ]; do
            kill -0 "$pid"
            sleep 0.005
        done
        start=$EPOCHREALTIME
        kill -INT "$pid"
        status=0
        wait "$pid" || status=$?
        if [ "$status" -ne 130 ]; then
            echo "interrupted run ended with status $status, not by SIGINT" >&2
            exit 1
        fi
        times+=("$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
        if [ -n "$(ls -A "$tmpfs/out" 2>/dev/null)" ]; then
            echo "interrupted run left files behind: $(ls -A "$tmpfs/out")" >&2
            exit 1
        fi
    done
    set +m
    printf '%-44s %s ms (nothing left)  goal: < 300 ms\n' "SIGINT in 1 GiB, disk to tmpfs" "${times[*]}" \
        | tee -a "$disk/results.txt" >&2
    rm -rf "$tmpfs/out"
fi
cat "$disk/results.txt"
