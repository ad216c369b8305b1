#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Runs the end-to-end tests with every run of the program under valgrind's
# memcheck, in a Debug build without sanitizers (build-valgrind). A run in
# which memcheck finds an error or a definite or indirect leak ends with
# status 99, which fails its test; memcheck's reports go to one log file per
# run, so that the tests still see the program's own standard error.
#   scripts/valgrind.sh [ctest arguments, e.g. -R Hostile]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
jobs=$(nproc)
dir=$PWD/build-valgrind
logs=$dir/valgrind-logs

cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=Debug -DOMBRIX_SANITIZE=OFF -DOMBRIX_WERROR=ON >/dev/null
cmake --build "$dir" -j"$jobs" --target ombrix ombrix_e2e_tests
rm -rf "$logs"
mkdir -p "$logs"

# The tests split OMBRIX_TEST_WRAPPER into words at blanks, so it names one
# script, which holds valgrind's own words quoted; only the script's path
# must be free of blanks.
wrapper=$dir/valgrind-wrapper
case $wrapper in
*[[:space:]]*)
    wrapper_dir=$(mktemp -d /tmp/ombrix-valgrind.XXXXXX)
    trap 'rm -rf "$wrapper_dir"' EXIT
    wrapper=$wrapper_dir/valgrind-wrapper
    ;;
esac
memcheck=("$(command -v valgrind)" -q --error-exitcode=99 --leak-check=full
    --errors-for-leak-kinds=definite,indirect "--log-file=$logs/%p.log")
{
    echo '#!/usr/bin/env bash'
    echo '# Made by scripts/valgrind.sh: runs the program under memcheck.'
    printf 'exec'
    printf ' %q' "${memcheck[@]}"
    printf ' "$@"\n'
} >"$wrapper"
chmod +x "$wrapper"
export OMBRIX_TEST_WRAPPER=$wrapper

start=$(date +%s)
status=0
(cd "$dir" && ctest -L e2e --output-on-failure -j"$jobs" "$@") || status=$?
seconds=$(($(date +%s) - start))

# This valgrind predates Landlock (system calls 444 to 446): it refuses them
# with a warning, and the program then runs on without its sandbox, as on a
# kernel without one. Those warnings alone are no report.
landlock_warning='^--[0-9]+-- (WARNING: unhandled amd64-linux syscall: 44[456]|You may be able to write your own handler\.|Read the file README_MISSING_SYSCALL_OR_IOCTL\.|Nevertheless we consider this a bug\.  Please report|it at http://valgrind\.org/support/bug_reports\.html\.)$'
runs=$(find "$logs" -name '*.log' | wc -l)
reported=()
while IFS= read -r -d '' log; do
    if grep -qvE "$landlock_warning" "$log"; then reported+=("$log"); fi
done < <(find "$logs" -name '*.log' -size +0 -print0)
reports=${#reported[@]}
echo "== $runs runs of the program under valgrind in ${seconds}s; $reports left a report"
for log in "${reported[@]:0:5}"; do
    echo "-- $log"
    head -n 40 "$log"
done
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
