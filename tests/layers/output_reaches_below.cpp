// SPDX-License-Identifier: BSD-2-Clause
// Built as the output layer: reaches every layer below it, and compiles.
#include "base/diagnostics.hpp"
#include "bundle/reader.hpp"
#include "report/module_line.hpp"
#include "output/output_tree.hpp"
