// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/input_file.hpp"

#include <string>

namespace ombrix {

// Opens a non-empty regular file read-only, or ends the run (66 or 65).
[[nodiscard]] input_file open_input(const std::string& path);

}  // namespace ombrix
