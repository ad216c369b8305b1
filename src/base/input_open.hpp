// SPDX-License-Identifier: BSD-2-Clause
// Opening the input: the one way an input_file comes to be.
#pragma once

#include "base/input_file.hpp"

#include <string>

namespace ombrix {

// Opens a non-empty regular file read-only, takes the read lease where there
// is one and maps it, or ends the run (66 or 65).
[[nodiscard]] input_file open_input(const std::string& path);

}  // namespace ombrix
