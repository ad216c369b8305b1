// SPDX-License-Identifier: BSD-2-Clause
// In the platform layer: reaches the layer built on it.
#include "base/error.hpp"
