#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause
# Builds ombrix and its manual, so that `cmake --install build` works
# afterwards, and lists its built-in self-test bundle.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target ombrix ombrix_manual -j"$(nproc)" >/dev/null
./build/ombrix -t -l -v
