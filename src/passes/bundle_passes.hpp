// SPDX-License-Identifier: BSD-2-Clause
// The two passes over one validated bundle: the test for existing targets,
// then listing or writing every handled module. Both walk the module table
// the same way, so that they skip the same modules.
#pragma once

#include "base/input.hpp"
#include "bundle/reader.hpp"
#include "output/output_tree.hpp"
#include "output/selection.hpp"
#include "passes/print_mode.hpp"

#include <string_view>

namespace ombrix {

struct pass_options {
    bool force = false;
    print_mode printing;  // the lines the run prints, and its verbosity
    selection_patterns patterns;
    // Never a target; whatever is said or written of a module is confirmed
    // against it first.
    const input_file* input = nullptr;
};

// Where a bundle's modules go: written below `tree`, or, without one, only
// listed as paths below the `directory` text.
struct bundle_output {
    std::string_view directory;
    output_tree* tree = nullptr;
};

// When writing, unless -f: ends the run (73) when any target already exists,
// before anything of the bundle is written, and (65) on a bad name pointer.
// In an output directory made just now nothing can exist yet, so only the
// names are checked there.
void precheck_bundle(const pass_options& options, const bundle_view& view, bundle_output output);

// Lists or writes the modules and prints the bundle summary. Nothing of a
// module is printed or kept until the input is known to still hold the bytes
// it came from; when it does not, the run ends (74).
void list_or_write_modules(const pass_options& options, const bundle_view& view, bundle_output output);

}  // namespace ombrix
