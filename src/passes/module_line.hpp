// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "bundle/reader.hpp"
#include "bundle/records.hpp"
#include "passes/print_mode.hpp"

#include <string>

namespace ombrix {

// The standard-output line for a listed or written module: none, plain or
// detailed, by mode and verbosity.
void print_module_line(print_mode mode, const std::string& path, uint64_t size,
                       const module_record& record, uint32_t index, const bundle_view& view);

// Ends the run (74) when standard output could not be written.
void flush_standard_output();

}  // namespace ombrix
