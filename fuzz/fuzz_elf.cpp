// SPDX-License-Identifier: BSD-2-Clause
// A whole input file: opened by path and handed to libelf as the program
// does, bundle location with several -s choices, then every bundle found is
// read and listed.
//
// Input: one control byte, then the file.
//   control % 4        -s numbers: none, {0}, {12}, {0, 12}
//   control / 4 % 3    verbosity
#include "bundle/elf_handle.hpp"
#include "bundle/locate.hpp"
#include "bundle/reader.hpp"
#include "base/input.hpp"
#include "output/output_directory.hpp"
#include "passes/bundle_passes.hpp"
#include "base/diagnostics.hpp"
#include "fuzz_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <sys/mman.h>
#include <sysexits.h>
#include <unistd.h>

namespace {

// One in-memory file for the whole run, rewritten for every input and
// opened anew by its /proc path, as the program opens its input.
struct memory_file {
    int fd = -1;
    std::string path;
    memory_file() {
        fd = ::memfd_create("ombrix-fuzz-input", MFD_CLOEXEC);
        if (fd < 0) {
            std::perror("memfd_create");
            std::abort();
        }
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    void replace(const uint8_t* data, size_t size) const {
        if (::ftruncate(fd, 0) != 0) std::abort();
        for (size_t done = 0; done < size;) {
            const ssize_t n = ::pwrite(fd, data + done, size - done, static_cast<off_t>(done));
            if (n <= 0) std::abort();
            done += static_cast<size_t>(n);
        }
    }
};

void list_bundle(std::span<const unsigned char> bytes, int verbosity) {
    // An exact-size copy, so that any read past the region is an ASan report
    // (a mapping of the whole file would hide it).
    const auto copy = std::make_unique<unsigned char[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), copy.get());
    const std::span<const unsigned char> region(copy.get(), bytes.size());
    try {
        const ombrix::bundle_view view = ombrix::read_bundle(region, verbosity, "app");
        ombrix::list_or_write_modules({.printing = ombrix::print_mode_for(true, verbosity)}, view, {"out", nullptr});
    } catch (const ombrix::fatal_error& error) {
        FUZZ_CHECK(error.status == EX_DATAERR);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const memory_file file;
    if (size == 0) return 0;
    const uint8_t control = data[0];
    file.replace(data + 1, size - 1);

    static constexpr uint64_t whole[] = {0};
    static constexpr uint64_t twelve[] = {12};
    static constexpr uint64_t both[] = {0, 12};
    ombrix::locate_options settings;
    switch (control % 4) {
    case 0: break;
    case 1: settings.section_numbers = whole; break;
    case 2: settings.section_numbers = twelve; break;
    case 3: settings.section_numbers = both; break;
    }
    settings.verbosity = control / 4 % 3;

    try {
        const ombrix::unique_fd input = ombrix::open_input(file.path).file;
        const ombrix::elf_handle elf = ombrix::start_libelf(input.fd, file.path);
        const std::vector<ombrix::bundle_location> bundles = ombrix::locate_bundles(elf.elf, file.path, settings);
        FUZZ_CHECK(!bundles.empty());

        size_t file_size = 0;
        FUZZ_CHECK(elf_rawfile(elf.elf, &file_size) != nullptr && file_size == size - 1);
        uint64_t previous_section = 0;
        for (const ombrix::bundle_location& bundle : bundles) {
            // Every region lies in the file, and the bytes the run reads
            // there (large modules are even copied from the input file by
            // that offset) hold the trailer that was found.
            FUZZ_CHECK(bundle.size <= file_size && bundle.offset <= file_size - bundle.size);
            const std::span<const unsigned char> bytes(data + 1 + bundle.offset, bundle.size);
            if (bundle.section_number == 0) {
                // The whole file, alone, and only when -s allows it.
                FUZZ_CHECK(bundles.size() == 1 && bundle.offset == 0 && bundle.size == file_size);
                FUZZ_CHECK(settings.section_numbers.empty() ||
                           std::find(settings.section_numbers.begin(), settings.section_numbers.end(), 0) !=
                               settings.section_numbers.end());
            } else {
                FUZZ_CHECK(fuzz::slow_find_trailer(bytes).has_value());
                FUZZ_CHECK(bundle.section_number > previous_section);
                FUZZ_CHECK(settings.section_numbers.empty() ||
                           std::find(settings.section_numbers.begin(), settings.section_numbers.end(),
                                     bundle.section_number) != settings.section_numbers.end());
                previous_section = bundle.section_number;
            }
        }
        for (const ombrix::bundle_location& bundle : bundles) {
            list_bundle({data + 1 + bundle.offset, static_cast<size_t>(bundle.size)}, settings.verbosity);
        }
    } catch (const ombrix::fatal_error& error) {
        // Bad data (65); libelf refusing the file (71).
        FUZZ_CHECK(error.status == EX_DATAERR || error.status == EX_OSERR);
    } catch (const std::bad_alloc&) {
    }
    return 0;
}
