// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include <string>

namespace ombrix {

// The running executable: `program_path` when it names a readable file
// through a "/", otherwise what the system reports. Ends the run (71).
[[nodiscard]] std::string find_own_executable(const char* program_path);

// The system's answer alone; empty when it has none.
[[nodiscard]] std::string system_executable_path();

}  // namespace ombrix
