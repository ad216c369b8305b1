// SPDX-License-Identifier: BSD-2-Clause
// In the output layer: reaches the sandbox beside it.
#include "base/error.hpp"
#include "sandbox/sandbox.hpp"
