/*
 * Flushes standard output on every call, then from verbosity 1 up sends one line of totals through
 * warn, worded as a forecast when the run only lists.
 */
#include "report/summary.hpp"

#include "report/diagnostics.hpp"
#include "report/module_line.hpp"

namespace ombrix {

void print_bundle_summary(const run_settings& settings, uint32_t handled, uint32_t module_count,
                          uint64_t total_bytes, const std::string& directory) {
    flush_standard_output();
    if (settings.verbosity < 1) return;
    warn(strformat("%s %u of %u modules, %ju bytes into %s", settings.list ? "would extract" : "extracted",
                   handled, module_count, static_cast<uintmax_t>(total_bytes), directory.c_str()));
}

}  // namespace ombrix
