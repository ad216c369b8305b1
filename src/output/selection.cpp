// SPDX-License-Identifier: BSD-2-Clause
#include "output/selection.hpp"

#include <fnmatch.h>

namespace ombrix {

namespace {

bool any_matches(std::span<const char* const> patterns, const std::string& name) {
    for (const char* pattern : patterns) {
        if (pattern_matches_name(pattern, name)) return true;
    }
    return false;
}

}  // namespace

bool pattern_matches_name(const char* pattern, const std::string& name) {
    if (::fnmatch(pattern, name.c_str(), 0) == 0) return true;
    // A leading "*" also crosses "/", so when the whole name fails no run of
    // its trailing components can match; this keeps long, deep names linear.
    if (pattern[0] == '*') return false;
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
        if (::fnmatch(pattern, name.c_str() + slash + 1, 0) == 0) return true;
    }
    return false;
}

selection select_module(const selection_patterns& patterns, const std::string& name) {
    if (!patterns.select.empty() && !any_matches(patterns.select, name)) return selection::not_selected;
    if (any_matches(patterns.exclude, name)) return selection::excluded;
    return selection::handled;
}

}  // namespace ombrix
