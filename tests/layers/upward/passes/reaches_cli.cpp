// SPDX-License-Identifier: BSD-2-Clause
// In the passes layer: reaches the command line above it.
#include "bundle/reader.hpp"
#include "output/output_tree.hpp"
#include "cli/run.hpp"
