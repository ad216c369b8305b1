// SPDX-License-Identifier: BSD-2-Clause
// The 16-byte text that ends every bundle: "\n---- Bun! ----\n".
#pragma once

#include <cstddef>
#include <optional>
#include <span>

namespace ombrix {

inline constexpr size_t trailer_size = 16;

// Offset of the last complete trailer in `region`, if any.
[[nodiscard]] std::optional<size_t> find_trailer(std::span<const unsigned char> region);

}  // namespace ombrix
