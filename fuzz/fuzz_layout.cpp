// SPDX-License-Identifier: BSD-2-Clause
// The choice of layout: against a plain reading of each generation's
// structure, and an older layout, once chosen, read whole or refused whole.
#include "bundle/layouts.hpp"
#include "bundle/reader.hpp"
#include "bundle/trailer.hpp"
#include "base/error.hpp"
#include "passes/bundle_passes.hpp"
#include "passes/print_mode.hpp"

#include "fuzz_check.hpp"

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <sysexits.h>

namespace {

uint64_t le(const unsigned char* at, int bytes) {
    uint64_t value = 0;
    for (int i = bytes; i-- > 0;) value = value << 8 | at[i];
    return value;
}

// Each generation's structure as its bytes show it, written the obvious way:
// header size, record size.
struct shape {
    size_t header;
    size_t record;
};
constexpr shape shapes[] = {{24, 32}, {24, 28}, {24, 36}, {32, 36}, {32, 52}};

bool fits(std::span<const unsigned char> region, size_t trailer, shape s) {
    if (trailer < s.header) return false;
    const size_t header = trailer - s.header;
    const uint64_t blob_size = le(region.data() + header, 8);
    if (blob_size > header) return false;
    const uint64_t table = le(region.data() + header + 8, 4);
    const uint64_t length = le(region.data() + header + 12, 4);
    if (length == 0 || length % s.record != 0 || table + length > blob_size) return false;
    if (le(region.data() + header + 16, 4) >= length / s.record) return false;
    const size_t blob = header - blob_size;
    for (uint64_t at = table; at < table + length; at += s.record) {
        const uint64_t offset = le(region.data() + blob + at, 4);
        const uint64_t size = le(region.data() + blob + at + 4, 4);
        if (size == 0 || offset + size > blob_size) return false;
        const std::string_view name(reinterpret_cast<const char*>(region.data() + blob + offset), size);
        bool rooted = false;
        for (const std::string_view root : {"/$bunfs/", "B:/~BUN/", "B:\\~BUN\\", "compiled://"}) {
            rooted = rooted || name.substr(0, root.size()) == root;
        }
        if (!rooted) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const unsigned char> region(data, size);
    const auto trailer = ombrix::find_trailer(region);
    if (!trailer) return 0;
    const ombrix::bun_layout& chosen = ombrix::choose_layout(region, *trailer);

    size_t older_fitting = 0;
    for (const shape s : shapes) {
        if (s.record != 52) older_fitting += fits(region, *trailer, s);
    }
    const bool today = fits(region, *trailer, shapes[4]);
    if (&chosen == &ombrix::current_layout) {
        FUZZ_CHECK(today || older_fitting != 1);
        return 0;
    }
    FUZZ_CHECK(!today && older_fitting == 1);
    FUZZ_CHECK(fits(region, *trailer, {chosen.header_size, chosen.records.size}));

    // Read whole or refused whole: once read, no module's turn finds a bad
    // pointer, whatever the patterns.
    try {
        const ombrix::bundle_view view = ombrix::read_bundle(region, 0, "app");
        FUZZ_CHECK(view.layout == &chosen);
        FUZZ_CHECK(view.module_count == le(region.data() + *trailer - chosen.header_size + 12, 4) / chosen.records.size);
        ombrix::list_or_write_modules({.printing = ombrix::print_mode_for(true, 2)}, view, {"out", nullptr});
    } catch (const ombrix::fatal_error& error) {
        FUZZ_CHECK(error.status == EX_DATAERR);
        const std::string_view message = error.message;
        FUZZ_CHECK(message.find("exceeds blob size") != std::string_view::npos ||
                   message.find("overlap") != std::string_view::npos);
    }
    return 0;
}
