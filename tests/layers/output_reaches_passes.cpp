// SPDX-License-Identifier: BSD-2-Clause
// Built as the output layer: must not compile.
#include "passes/bundle_passes.hpp"
