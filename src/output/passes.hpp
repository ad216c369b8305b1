// SPDX-License-Identifier: BSD-2-Clause
// The two passes over one validated bundle: the test for existing targets,
// then listing or writing every handled module.
#pragma once

#include "bundle/reader.hpp"
#include "output/file_writer.hpp"
#include "output/output_tree.hpp"
#include "output/selection.hpp"

namespace ombrix {

struct pass_options {
    bool force = false;
    bool list = false;
    int verbosity = 0;
    selection_patterns patterns;
    // Never a target; whatever is said or written of a module is confirmed
    // against it first.
    const input_file* input = nullptr;
};

// Unless -f or -l: ends the run (73) when any target already exists, before
// anything of the bundle is written, and (65) on a bad name pointer. In an
// output directory made just now nothing can exist yet, so only the names
// are checked there.
void precheck_bundle(const pass_options& options, const bundle_view& view, output_tree& tree,
                     bool directory_is_new);

// Lists or writes the modules and prints the bundle summary. Nothing of a
// module is printed or kept until the input is known to still hold the bytes
// it came from; when it does not, the run ends (74). `blob_in_input`,
// where the blob lies in the open input, lets the kernel copy large modules.
void extract_bundle(const pass_options& options, const bundle_view& view, output_tree& tree,
                    input_extent blob_in_input = {});

}  // namespace ombrix
