// SPDX-License-Identifier: BSD-2-Clause
#include "support/pointer_cases.hpp"

#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ombrix::testing {

// Builds a table of bundles in which one of three modules has some pointers replaced, each with
// the status and message expected from checking it. Every case passes through accepted, which
// patches a fresh plan; refused then adds status 65 and a message made from the pointer it
// planted. The bounds come from laying out the unpatched plan, so they follow the writer's layout.
// pointer_cases keeps the finished table, and pointer_case_for searches it by description.
std::string pointer_message(std::string_view label, uint32_t offset, uint32_t length, uint64_t blob_size) {
    return std::string(label) + ": offset " + std::to_string(offset) + " plus length " + std::to_string(length) +
           " exceeds blob size " + std::to_string(blob_size);
}

namespace {

// The loops in make_pointer_cases depend on this order: index 0 is the name, and the first bad
// field in this order is the one the message is expected to name.
constexpr std::array<record_field, 6> in_record_order{record_field::name,     record_field::content,
                                                      record_field::source_map, record_field::bytecode,
                                                      record_field::module_info, record_field::bytecode_origin};

const char* label_of(record_field field) {
    switch (field) {
        case record_field::name: return "module name";
        case record_field::content: return "module content";
        case record_field::source_map: return "module source map";
        case record_field::bytecode: return "module bytecode";
        case record_field::module_info: return "module info";
        case record_field::bytecode_origin: return "module bytecode origin";
    }
    return "?";
}

// Returns a reference into the plan, so that accepted can write a pointer and refused can read it
// back. The throw is reached only by a value outside the enumeration.
std::optional<pointer>& slot(module_plan& module, record_field field) {
    switch (field) {
        case record_field::name: return module.name_pointer;
        case record_field::content: return module.content_pointer;
        case record_field::source_map: return module.source_map_pointer;
        case record_field::bytecode: return module.bytecode_pointer;
        case record_field::module_info: return module.module_info_pointer;
        case record_field::bytecode_origin: return module.bytecode_origin_pointer;
    }
    throw std::logic_error("no such record field");
}

bundle_plan three_modules() {
    return {.modules = {{.name = "/$bunfs/a.js", .content = "alpha"},
                        {.name = "/$bunfs/b.js", .content = "beta"},
                        {.name = "/$bunfs/c.js", .content = "gamma"}}};
}

using settings = std::vector<std::pair<record_field, pointer>>;

settings every_field(pointer value) {
    settings all;
    for (const record_field field : in_record_order) all.emplace_back(field, value);
    return all;
}

// Status and message keep their defaults, 0 and empty. `module` must be below 3, as the index is
// not checked; a field listed twice in `set` keeps its last value.
pointer_case accepted(std::string what, size_t module, const settings& set) {
    pointer_case c{.what = std::move(what), .bundle = three_modules(), .module = module};
    for (const auto& [field, value] : set) slot(c.bundle.modules[module], field) = value;
    return c;
}

// The message names `named` with the values the case gave it; the blob is
// the same in every case, as the pointers move no bytes.
pointer_case refused(std::string what, size_t module, const settings& set, record_field named) {
    pointer_case c = accepted(std::move(what), module, set);
    // Reads back the planted value, so the message cannot drift from the case. `named` must have a
    // pointer set, normally by being listed in `set`, as an empty optional may not be
    // dereferenced.
    const pointer bad = *slot(c.bundle.modules[module], named);
    c.status = 65;
    c.message = pointer_message(label_of(named), bad.offset, bad.length, layout_bundle(three_modules()).blob_size);
    c.named = named;
    return c;
}

std::vector<pointer_case> make_pointer_cases() {
    // One past the last byte: {end - 1, 1} is the last pointer of one byte that fits.
    const auto end = static_cast<uint32_t>(layout_bundle(three_modules()).blob_size);
    std::vector<pointer_case> cases;

    // Within the blob only if the sum were cut to 32 bits (to 16).
    const pointer wraps{0xFFFFFFF0, 0x20};
    // One case for each field, with the other five as the writer placed them, so a bounds check
    // missing for a single field shows up under that field's label.
    for (const record_field field : in_record_order) {
        cases.push_back(refused(std::string(label_of(field)) + " whose end wraps in 32 bits", 0, {{field, wraps}},
                                field));
    }
    // Offset plus length is 2^32, which 32 bits would cut to 0. The next case reaches the same sum
    // with the two values swapped, so each of them is at its maximum once.
    cases.push_back(refused("content of one byte at 2^32 - 1", 2, {{record_field::content, {0xFFFFFFFF, 1}}},
                            record_field::content));
    cases.push_back(refused("content of 2^32 - 1 bytes at 1", 2, {{record_field::content, {1, 0xFFFFFFFF}}},
                            record_field::content));
    cases.push_back(refused("bytecode of one byte at 2^32 - 1", 1, {{record_field::bytecode, {0xFFFFFFFF, 1}}},
                            record_field::bytecode));
    // The smallest overrun, end + 1, reached in two ways: here from an offset already outside the
    // blob, in the next case from an offset on its last byte.
    cases.push_back(refused("content starting at the blob's end", 1, {{record_field::content, {end, 1}}},
                            record_field::content));
    cases.push_back(refused("name running one byte past the blob's end", 2, {{record_field::name, {end - 1, 2}}},
                            record_field::name));

    // Good before one field, bad from it on, each bad one past the end by a
    // different amount: only the first bad one, with its own values, is named.
    for (size_t bad = 0; bad < in_record_order.size(); ++bad) {
        settings set;
        // Starts at 1, so the name is planted only when `bad` is 0 and otherwise stays as the
        // writer placed it. These pointers end exactly at the blob's end and must pass.
        for (size_t i = 1; i < bad; ++i) set.emplace_back(in_record_order[i], pointer{end - 1, 1});
        for (size_t i = bad; i < in_record_order.size(); ++i) {
            // The offset stays inside the blob and the end is end + 1 + i. With `bad` 2, content
            // passes, source map ends at end + 3 and is named, and bytecode at end + 4 must not
            // be.
            set.emplace_back(in_record_order[i], pointer{static_cast<uint32_t>(end - 6 + i), 7});
        }
        cases.push_back(refused(std::string("bad from the ") + label_of(in_record_order[bad]) + " on", 1, set,
                                in_record_order[bad]));
    }

    // Three limits that must pass together: the whole blob, a length of 0 at an offset far outside
    // it, and the last byte alone.
    const settings edges{{record_field::name, {0, end}},
                         {record_field::content, {0xFFFFFFFF, 0}},
                         {record_field::bytecode_origin, {end - 1, 1}}};
    cases.push_back(accepted("pointers reaching the blob's first and last bytes", 0, edges));
    settings edges_and_info = edges;
    // Same offset as the accepted content above, but one byte long: the length alone turns it from
    // accepted to refused.
    edges_and_info.emplace_back(record_field::module_info, pointer{0xFFFFFFFF, 1});
    cases.push_back(refused("the same with module info of one byte at 2^32 - 1", 0, edges_and_info,
                            record_field::module_info));
    cases.push_back(accepted("empty pointers at 2^32 - 1", 1, every_field({0xFFFFFFFF, 0})));
    cases.push_back(accepted("empty pointers at 0", 1, every_field({0, 0})));
    return cases;
}

}  // namespace

const std::vector<pointer_case>& pointer_cases() {
    static const std::vector<pointer_case> cases = make_pointer_cases();
    return cases;
}

// Matches the whole description, so rewording a case above means changing the tests that ask for
// it by name. The reference stays valid, as the table is not changed once built.
const pointer_case& pointer_case_for(std::string_view what) {
    for (const pointer_case& c : pointer_cases()) {
        if (c.what == what) return c;
    }
    throw std::out_of_range("no pointer case \"" + std::string(what) + "\"");
}

}  // namespace ombrix::testing
