// SPDX-License-Identifier: BSD-2-Clause
// printf into a std::string.
#pragma once

#include <string>

namespace ombrix {

// Only ever called with the program's own formats. A failed formatting ends
// the run (71, "snprintf").
[[nodiscard]] std::string strformat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace ombrix
