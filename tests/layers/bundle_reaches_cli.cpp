// SPDX-License-Identifier: BSD-2-Clause
// Built as the bundle layer: must not compile.
#include "cli/run_settings.hpp"
