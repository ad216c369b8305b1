// SPDX-License-Identifier: BSD-2-Clause
// Test-only: where the tests find what the build made (the program, the
// preloaded stand-ins, the test programs themselves) and the source tree's
// fixtures. The build gives their places relative to the directory it built
// the test programs in, so that the build and source trees can be moved
// together, to another machine say: OMBRIX_TEST_DIR names that directory
// there; unset, it is where the build left it.
#pragma once

#include <filesystem>

namespace ombrix::testing {

// The directory the test programs and stand-ins were built in.
[[nodiscard]] std::filesystem::path test_build_dir();

// `place` below test_build_dir() when relative; as it is when absolute (an
// installed program under test).
[[nodiscard]] std::filesystem::path built_file(const std::filesystem::path& place);

}  // namespace ombrix::testing
