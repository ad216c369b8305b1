// SPDX-License-Identifier: BSD-2-Clause
#include "support/header_cases.hpp"

#include "support/bundle_builder.hpp"
#include "support/elf_builder.hpp"
#include "support/pointer_cases.hpp"

namespace ombrix::testing {
namespace {

// Builds the table of bundle regions with the result expected of the reader for each: status 65
// and an exact message, or status 0 and the values found. The small helpers put numbers into the
// message texts, and the regions come from build_bundle or, where the header must be set apart
// from any plan, from by_hand. Expected sizes and offsets are worked out here from the lengths of
// names, contents and records, not taken from the reader. The table is built on the first call of
// header_cases and shared by later callers.
const std::string no_trailer = "no Bun trailer found: not a Bun standalone binary";
// The header takes 32 bytes, so a region with 31 zero bytes before the trailer gets this message,
// as does the trailer alone.
const std::string truncated = "truncated payload: no room for the offsets header";

// The room counts whatever stands before the header, leading bytes included: "xyz" with a declared
// blob size of 4 gives "blob size 4 exceeds the 3 bytes before the header". Both numbers are
// 64-bit so that sizes near 2^64 are printed uncut.
std::string blob_too_big(uint64_t blob_size, uint64_t room) {
    return "blob size " + std::to_string(blob_size) + " exceeds the " + std::to_string(room) +
           " bytes before the header";
}
// Takes the length alone, since this check comes before the table's bounds: offset 1000 with
// length 51 is refused for the 51.
std::string table_length(uint32_t length) {
    return "module table length " + std::to_string(length) + " is not a multiple of 52";
}
// Indexes count from 0, so an index equal to the count is already beyond: 2 with 2 modules is
// refused, 1 is accepted. With no modules the index is not checked.
std::string entry_beyond(uint32_t index, uint32_t modules) {
    return "entry point index " + std::to_string(index) + " is beyond the " + std::to_string(modules) +
           " modules";
}

// A region made by hand: bytes up to the header, the header, the trailer.
std::string by_hand(const std::string& before_header, const offsets_header& header) {
    // Nothing here makes the header agree with the bytes. Five zero bytes with blob_size 5 make a
    // sound bundle without modules, while no bytes with blob_size 2^32 make one that must be
    // refused.
    return before_header + encode_header(header) + std::string(bun_trailer);
}

std::vector<header_case> make_header_cases() {
    // The lengths of both names and contents enter the expected offsets below, so changing a text
    // means changing those sums. The contents differ in length, 2 and 3 bytes, so that the two
    // modules' bundles differ in size.
    const module_plan module_m{.name = "/$bunfs/m.js", .content = "mm"};
    const module_plan module_n{.name = "/$bunfs/n.js", .content = "nnn"};
    // Replaces whatever modules the plan holds with module_m, and leaves its other fields as the
    // case set them. A case with other modules, or none, has to call build_bundle itself.
    const auto with_m = [&](bundle_plan plan) {
        plan.modules = {module_m};
        return build_bundle(plan);
    };
    // The sound region that accepted cases surround with other bytes; its size is also where the
    // blob of a second bundle appended to it starts.
    const std::string m = with_m({});
    // name 12 + content 2, then one record
    constexpr uint32_t table_m = 12 + 2;
    // The table is the last thing in the blob, so it ends exactly at the blob's end. That makes
    // blob_m the largest size accepted with nothing in front, and blob_m + 1 the smallest refused.
    constexpr uint64_t blob_m = table_m + record_size;
    // Fields not named stay 0, so this fits only a region whose blob starts at its first byte; the
    // case with 300 leading bytes spells out its own values.
    const found_bundle found_m{.blob_size = blob_m, .modules = 1, .table_offset = table_m};
    const std::string trailer(bun_trailer);
    // One byte short of the whole trailer. Placed after a sound bundle it must be passed over, and
    // alone it must not count as a trailer.
    const std::string cut_trailer = trailer.substr(0, 15);
    // Widened before the shift, which would overflow in 32 bits. Added to blob_m it gives a size
    // whose low 32 bits are a valid blob_m, so a reader that narrowed the value would wrongly
    // accept it.
    constexpr uint64_t two_32 = uint64_t{1} << 32;

    // Refused cases come first, in the order of the checks, and leave out the found values;
    // accepted ones have an empty message. A new case with two faults must expect the message of
    // the earlier check.
    return {
        {"no trailer", noise(1000), 65, no_trailer},
        {"a trailer without its last byte", cut_trailer, 65, no_trailer},
        {"a trailer without its first byte", noise(64) + trailer.substr(1), 65, no_trailer},
        {"the trailer alone", trailer, 65, truncated},
        {"31 bytes before the trailer", std::string(31, '\0') + trailer, 65, truncated},

        {"blob size one past the bytes before the header", with_m({.blob_size = blob_m + 1}), 65,
         blob_too_big(blob_m + 1, blob_m)},
        {"blob size past them after leading bytes", build_bundle({.before = "xyz", .blob_size = 4}), 65,
         blob_too_big(4, 3)},
        {"blob size 2^32 with nothing before the header", by_hand("", {.blob_size = two_32}), 65,
         blob_too_big(two_32, 0)},
        {"blob size that fits only when cut to 32 bits", with_m({.blob_size = two_32 + blob_m}), 65,
         blob_too_big(two_32 + blob_m, blob_m)},
        // Both wrap when the header's size is added.
        {"blob size 2^64 - 16", with_m({.blob_size = UINT64_MAX - 15}), 65, blob_too_big(UINT64_MAX - 15, blob_m)},
        {"blob size 2^64 - 1", with_m({.blob_size = UINT64_MAX}), 65, blob_too_big(UINT64_MAX, blob_m)},

        {"table length 51", with_m({.module_table = pointer{table_m, 51}}), 65, table_length(51)},
        {"table length 53", with_m({.module_table = pointer{table_m, 53}}), 65, table_length(53)},
        {"table past the blob", with_m({.module_table = pointer{table_m, 104}}), 65,
         pointer_message("module table", table_m, 104, blob_m)},
        {"table whose end wraps in 32 bits", with_m({.module_table = pointer{0xFFFFFFFF, 52}}), 65,
         pointer_message("module table", 0xFFFFFFFF, 52, blob_m)},
        {"a million records in a small blob", with_m({.module_table = pointer{table_m, 52'000'000}}), 65,
         pointer_message("module table", table_m, 52'000'000, blob_m)},
        {"the most records a length can declare", with_m({.module_table = pointer{0, 52 * 82'595'524u}}), 65,
         pointer_message("module table", 0, 52 * 82'595'524u, blob_m)},

        {"one byte of argv in an empty blob", build_bundle({.argv = pointer{0, 1}}), 65,
         pointer_message("argv", 0, 1, 0)},
        {"argv one past the blob's end", with_m({.argv = pointer{blob_m, 1}}), 65,
         pointer_message("argv", blob_m, 1, blob_m)},
        {"argv whose end wraps in 32 bits", with_m({.argv = pointer{0xFFFFFFFF, 1}}), 65,
         pointer_message("argv", 0xFFFFFFFF, 1, blob_m)},

        {"entry point equal to the module count", build_bundle({.modules = {module_m, module_n}, .entry_point = 2}),
         65, entry_beyond(2, 2)},
        {"entry point 2^32 - 1", with_m({.entry_point = 0xFFFFFFFF}), 65, entry_beyond(0xFFFFFFFF, 1)},

        // Two faults: the check that comes first is the one named.
        {"no trailer before no room", noise(20) + cut_trailer, 65, no_trailer},
        {"blob size before table length", with_m({.blob_size = blob_m + 1, .module_table = pointer{table_m, 51}}),
         65, blob_too_big(blob_m + 1, blob_m)},
        {"table length before table bounds", with_m({.module_table = pointer{1000, 51}}), 65, table_length(51)},
        {"table bounds before argv", with_m({.module_table = pointer{1000, 52}, .argv = pointer{0, 1000}}), 65,
         pointer_message("module table", 1000, 52, blob_m)},
        {"argv before entry point", with_m({.entry_point = 7, .argv = pointer{0, 1000}}), 65,
         pointer_message("argv", 0, 1000, blob_m)},
        // The reader never looks at records; only a run of the program has
        // both checks to put in order.
        {"header before module pointers",
         build_bundle({.modules = {{.name = "a", .content = "x", .content_pointer = pointer{1000, 1}}},
                       .entry_point = 1}),
         65, entry_beyond(1, 1)},
        // An earlier trailer is not tried instead, even when its bundle is sound.
        {"a sound bundle before the last trailer", by_hand(std::string(5, '\0'), {.blob_size = 5}) +
                                                       by_hand("", {.blob_size = 1000}),
         65, blob_too_big(1000, 5 + header_size + bun_trailer.size())},

        {"the 48-byte empty bundle", build_bundle({}), 0, "", {}},
        {"an empty bundle takes any entry point", build_bundle({.entry_point = 0xFFFFFFFF}), 0, "",
         {.entry_point = 0xFFFFFFFF}},
        {"blob size at its limit", m, 0, "", found_m},
        {"blob size at its limit after leading bytes", build_bundle({.before = "xyz", .blob_size = 3}), 0, "",
         {.blob_size = 3}},
        {"bytes before and after the bundle", noise(300) + m + noise(300, 2), 0, "",
         {.blob_start = 300, .blob_size = blob_m, .modules = 1, .table_offset = table_m}},
        {"table length 0: no modules", with_m({.module_table = pointer{table_m, 0}}), 0, "", {.blob_size = blob_m}},
        {"an empty table at any offset", with_m({.module_table = pointer{0xFFFFFFFF, 0}}), 0, "",
         {.blob_size = blob_m}},
        {"argv text in the blob, before the table", with_m({.argv_text = std::string("bun\0a", 5)}), 0, "",
         {.blob_size = blob_m + 5, .modules = 1, .table_offset = table_m + 5}},
        {"argv ending at the blob's end", with_m({.argv = pointer{blob_m - 1, 1}}), 0, "", found_m},
        {"an empty argv at any offset", with_m({.argv = pointer{0xFFFFFFFF, 0}}), 0, "", found_m},
        {"entry point count - 1, table ending at the blob's end",
         build_bundle({.modules = {module_m, module_n}, .entry_point = 1}), 0, "",
         {.blob_size = 12 + 2 + 12 + 3 + 2 * record_size, .modules = 2, .table_offset = 12 + 2 + 12 + 3,
          .entry_point = 1}},
        {"two bundles: the later trailer counts", m + build_bundle({.modules = {module_n}, .flags = 5}), 0, "",
         {.blob_start = m.size(), .blob_size = 12 + 3 + record_size, .modules = 1, .table_offset = 12 + 3,
          .flags = 5}},
        {"a trailer cut by the end: the earlier one counts", m + cut_trailer, 0, "", found_m},
        {"newlines after the trailer", m + "\n\n\n---- Bun!\n\n", 0, "", found_m},
        {"a near miss after the trailer", m + "\n---- Bun? ----\n", 0, "", found_m},
    };
}

}  // namespace

const std::vector<header_case>& header_cases() {
    // Built once, at the first call, and kept until the program ends, so references to the cases
    // stay valid between calls.
    static const std::vector<header_case> cases = make_header_cases();
    return cases;
}

}  // namespace ombrix::testing
