// SPDX-License-Identifier: BSD-2-Clause
// Which modules a run handles: selection and exclusion glob patterns.
#pragma once

#include <span>
#include <string>

namespace ombrix {

// The pattern matches the whole name or any run of its trailing components.
[[nodiscard]] bool pattern_matches_name(const char* pattern, const std::string& name);

// Glob patterns in the order given; they point into the argument vector.
struct selection_patterns {
    std::span<const char* const> select;  // empty: every module
    std::span<const char* const> exclude;
};

enum class selection { handled, not_selected, excluded };

[[nodiscard]] selection select_module(const selection_patterns& patterns, const std::string& name);

// Test seam: select_module's answer as a yes or no, for the tests and the
// benchmarks.
[[nodiscard]] inline bool module_is_selected(const selection_patterns& patterns, const std::string& name) {
    return select_module(patterns, name) == selection::handled;
}

}  // namespace ombrix
