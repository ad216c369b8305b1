// SPDX-License-Identifier: BSD-2-Clause
// Stored module names as relative paths: no virtual-filesystem prefix, no
// leading separators, no drive letter, "/" as the only separator.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace ombrix {

// The stored bytes up to the first zero byte.
[[nodiscard]] std::string_view stored_name(std::span<const unsigned char> bytes);

// May still hold empty, "." and ".." components; may be empty. Bun before
// 1.0.22 named its virtual root "compiled://": with `compiled_root`, that is
// a prefix too, so that every release's modules land in the same place.
[[nodiscard]] std::string normalize_module_name(std::string_view stored, bool compiled_root = false);

}  // namespace ombrix
