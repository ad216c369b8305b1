// SPDX-License-Identifier: BSD-2-Clause
#pragma once

#include "base/unique_fd.hpp"
#include "output/file_writer.hpp"

#include <string>

namespace ombrix {

struct input_file {
    unique_fd fd;
    file_identity identity;  // so that no output ever replaces it
};

// Opens a non-empty regular file read-only, or ends the run (66 or 65).
[[nodiscard]] input_file open_input(const std::string& path);

}  // namespace ombrix
