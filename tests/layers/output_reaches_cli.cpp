// Built as the output layer: must not compile.
#include "cli/command_line.hpp"
