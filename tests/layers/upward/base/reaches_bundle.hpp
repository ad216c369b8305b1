// SPDX-License-Identifier: BSD-2-Clause
// In the base layer: reaches a layer above it.
#include "base/error.hpp"
#include "bundle/reader.hpp"
