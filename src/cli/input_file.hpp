// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/unique_fd.hpp"

#include <string>

namespace ombrix {

// Opens a non-empty regular file read-only, or ends the run (66 or 65).
[[nodiscard]] unique_fd open_input(const std::string& path);

}  // namespace ombrix
