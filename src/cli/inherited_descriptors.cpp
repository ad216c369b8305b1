// SPDX-License-Identifier: BSD-2-Clause
#include "cli/inherited_descriptors.hpp"

#include <unistd.h>

namespace ombrix {

// Both systems have closefrom(3); a tool that watches the run from inside
// it (valgrind, a debugger) keeps its own descriptors out of reach of it.
void close_inherited_descriptors() { ::closefrom(STDERR_FILENO + 1); }

}  // namespace ombrix
