// SPDX-License-Identifier: BSD-2-Clause
// A build without a sandbox (-DOMBRIX_SANDBOX=OFF, to measure what it costs,
// or a system that has none): the rules that work from descriptors still
// hold, but a fault has the rights of the user.
#include "sandbox/sandbox.hpp"

namespace ombrix {

void enter_reading_sandbox(int) {}
void enter_making_sandbox(int, std::span<const int>, bool) {}
void enter_writing_sandbox(int, int, bool) {}

}  // namespace ombrix
