// SPDX-License-Identifier: BSD-2-Clause
#include "passes/summary.hpp"

#include "base/diagnostics.hpp"
#include "passes/module_line.hpp"

namespace ombrix {

// The flush comes before the verbosity test, so a quiet run gets it too; the caller's summary_verb
// opens the line, so wording for listing or writing is chosen outside.
void print_bundle_summary(print_mode mode, uint32_t handled, uint32_t module_count,
                          uint64_t total_bytes, const std::string& directory) {
    flush_standard_output();
    if (mode.verbosity < 1) return;
    print_diagnostic(strformat("%s %u of %u modules, %ju bytes into %s", mode.summary_verb,
                   handled, module_count, static_cast<uintmax_t>(total_bytes), directory.c_str()));
}

}  // namespace ombrix
