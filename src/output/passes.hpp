// The two passes over one validated bundle: the test for existing targets,
// then listing or writing every handled module.
#pragma once

#include "bundle/reader.hpp"
#include "cli/run_settings.hpp"
#include "output/directories.hpp"
#include "output/file_writer.hpp"

#include <string>

namespace ombrix {

// Unless -f or -l: ends the run (73) when any target already exists, before
// anything of the bundle is written, and (65) on a bad name pointer. In an
// output directory made just now nothing can exist yet, so only the names
// are checked there.
void precheck_bundle(const run_settings& settings, const bundle_view& view, const std::string& directory,
                     bool directory_is_new);

// Lists or writes the modules and prints the bundle summary. `blob_in_input`,
// where the blob lies in the open input, lets the kernel copy large modules.
void extract_bundle(const run_settings& settings, const bundle_view& view, const std::string& directory,
                    directory_cache& cache, input_extent blob_in_input = {});

}  // namespace ombrix
