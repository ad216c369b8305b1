// SPDX-License-Identifier: BSD-2-Clause
// Test-only: the bounds of a module record's six pointers, as one table of
// bundles made by the writer. The unit tests run every case against the
// record checker; the end-to-end tests run the refused ones through the
// program, for what a run adds to the message.
//
//   for (const pointer_case& c : pointer_cases()) { ... build_bundle(c.bundle) ... }
//   diagnostic(pointer_message("argv", 0, 1, 0))  // "ombrix: argv: offset 0 plus ..."
#pragma once

#include "support/bundle_builder.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ombrix::testing {

// What the program says of any pointer (a record's, the module table, argv)
// that reaches past the blob, without its name in front.
[[nodiscard]] std::string pointer_message(std::string_view label, uint32_t offset, uint32_t length,
                                          uint64_t blob_size);

// A record's pointers, in record order.
enum class record_field { name, content, source_map, bytecode, module_info, bytecode_origin };

struct pointer_case {
    std::string what{};
    // Three modules, "/$bunfs/a.js", "/$bunfs/b.js" and "/$bunfs/c.js", each
    // with its content; pointers of `module` are changed, the others are as
    // the writer placed them.
    bundle_plan bundle{};
    size_t module = 0;
    int status = 0;  // 65 when the record is refused, 0 when it passes
    std::string message{};
    // For a refused record: the pointer its message names.
    record_field named = record_field::name;
};

[[nodiscard]] const std::vector<pointer_case>& pointer_cases();

// The case of that description, for tests that run it in more ways; throws
// std::out_of_range when there is none.
[[nodiscard]] const pointer_case& pointer_case_for(std::string_view what);

}  // namespace ombrix::testing
