// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "passes/print_mode.hpp"

#include <cstdint>
#include <string>

namespace ombrix {

// Flushes standard output, then at verbosity 1 or more reports how many
// modules were handled and how many bytes they hold.
void print_bundle_summary(print_mode mode, uint32_t handled, uint32_t module_count,
                          uint64_t total_bytes, const std::string& directory);

}  // namespace ombrix
