// SPDX-License-Identifier: BSD-2-Clause
// Built as the report layer: must not compile.
#include "output/output_tree.hpp"
