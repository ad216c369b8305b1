// SPDX-License-Identifier: BSD-2-Clause
// One bundle region: trailer search, header validation and both module
// passes, listing only, at verbosities 0 to 2 and with some patterns.
//
// Input: one control byte, then the region.
//   control % 3        verbosity
//   control / 3 % 4    selection and exclusion patterns
//   control / 12 % 4   output directory text
// Every fatal condition must be a data error (65): listing touches no file.
#include "bundle/reader.hpp"
#include "bundle/records.hpp"
#include "bundle/trailer.hpp"
#include "passes/bundle_passes.hpp"
#include "base/diagnostics.hpp"
#include "fuzz_check.hpp"

#include <array>
#include <cstdint>
#include <new>
#include <sysexits.h>

namespace {

constexpr const char* js[] = {"*.js"};
constexpr const char* text_or_root[] = {"*.txt", "root/*"};
constexpr const char* early_or_star[] = {"[a-m]*", "*\\*"};
constexpr const char* minified[] = {"*.min.js"};

ombrix::pass_options options_for(uint8_t control) {
    ombrix::pass_options options;
    options.printing = ombrix::print_mode_for(true, control % 3);
    switch (control / 3 % 4) {
    case 0: break;
    case 1: options.patterns.select = js; break;
    case 2: options.patterns.exclude = text_or_root; break;
    case 3:
        options.patterns.select = early_or_star;
        options.patterns.exclude = minified;
        break;
    }
    return options;
}

// The validated view must lie inside the region exactly as its header says.
void check_view(std::span<const unsigned char> region, size_t trailer, const ombrix::bundle_view& view) {
    const unsigned char* header = region.data() + trailer - view.layout->header_size;
    FUZZ_CHECK(view.blob_start >= region.data());
    FUZZ_CHECK(static_cast<uint64_t>(header - view.blob_start) == view.blob_size);
    if (view.module_count > 0) {
        const uint64_t table_bytes = uint64_t{view.module_count} * view.layout->records.size;
        FUZZ_CHECK(view.table_start >= view.blob_start);
        FUZZ_CHECK(static_cast<uint64_t>(view.table_start - view.blob_start) + table_bytes <= view.blob_size);
        FUZZ_CHECK(view.entry_point < view.module_count);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t control = data[0];
    const std::span<const unsigned char> region(data + 1, size - 1);
    static constexpr std::array<const char*, 4> directories{".", "out", "out/", ""};
    const std::string directory = directories[control / 12 % 4];
    const ombrix::pass_options settings = options_for(control);

    const auto trailer = fuzz::slow_find_trailer(region);
    FUZZ_CHECK(ombrix::find_trailer(region) == trailer);

    try {
        const ombrix::bundle_view view = ombrix::read_bundle(region, settings.printing.verbosity, "app");
        FUZZ_CHECK(trailer && *trailer >= view.layout->header_size);
        check_view(region, *trailer, view);

        // The pre-check of a writing run, in a directory that does not exist:
        // it tests the name pointers and looks for nothing that can be there.
        bool precheck_failed = false;
        try {
            ombrix::output_tree nowhere = ombrix::open_output_tree("/nonexistent-ombrix-fuzz/out");
            ombrix::precheck_bundle(settings, view, {nowhere.directory, &nowhere});
        } catch (const ombrix::fatal_error& error) {
            FUZZ_CHECK(error.status == EX_DATAERR);
            precheck_failed = true;
        }

        // Listing opens nothing: the output is the directory text alone.
        ombrix::precheck_bundle(settings, view, {directory, nullptr});  // a no-op when listing
        bool extract_failed = true;
        try {
            ombrix::list_or_write_modules(settings, view, {directory, nullptr});
            extract_failed = false;
        } catch (const ombrix::fatal_error& error) {
            FUZZ_CHECK(error.status == EX_DATAERR);
        }
        // A bad name pointer found by the pre-check is found by the module
        // pass too, which tests every pointer of every module.
        FUZZ_CHECK(!precheck_failed || extract_failed);
    } catch (const ombrix::fatal_error& error) {
        FUZZ_CHECK(error.status == EX_DATAERR);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
