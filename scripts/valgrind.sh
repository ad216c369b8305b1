#!/usr/bin/env bash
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

runs=$(find "$logs" -name '*.log' | wc -l)
reports=$(find "$logs" -name '*.log' -size +0 | wc -l)
echo "== $runs runs of the program under valgrind in ${seconds}s; $reports left a report"
if [ "$reports" -gt 0 ]; then
    find "$logs" -name '*.log' -size +0 | head -n 5 | while read -r log; do
        echo "-- $log"
        head -n 40 "$log"
    done
fi
[ "$status" -eq 0 ] && [ "$reports" -eq 0 ]
