// SPDX-License-Identifier: BSD-2-Clause
// Built as the base layer: must not compile.
#include "bundle/reader.hpp"
