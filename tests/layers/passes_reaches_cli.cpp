// SPDX-License-Identifier: BSD-2-Clause
// Built as the passes layer: must not compile.
#include "cli/command_line.hpp"
