// SPDX-License-Identifier: BSD-2-Clause
#include "support/test_tree.hpp"

#include <cstdlib>

namespace ombrix::testing {

// Finds built files below the directory the environment names, or the compiled-in one when that is
// unset or empty.
std::filesystem::path test_build_dir() {
    const char* moved = std::getenv("OMBRIX_TEST_DIR");
    return moved != nullptr && *moved != '\0' ? moved : OMBRIX_TEST_DIR;
}

std::filesystem::path built_file(const std::filesystem::path& place) { return test_build_dir() / place; }

}  // namespace ombrix::testing
