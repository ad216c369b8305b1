// Which modules a run handles: selection and exclusion glob patterns.
#pragma once

#include "cli/run_settings.hpp"

#include <string>

namespace ombrix {

// The pattern matches the whole name or any run of its trailing components.
[[nodiscard]] bool pattern_matches_name(const char* pattern, const std::string& name);

enum class selection { handled, not_selected, excluded };

[[nodiscard]] selection select_module(const run_settings& settings, const std::string& name);

[[nodiscard]] inline bool module_is_selected(const run_settings& settings, const std::string& name) {
    return select_module(settings, name) == selection::handled;
}

}  // namespace ombrix
