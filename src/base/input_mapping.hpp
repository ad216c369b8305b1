// SPDX-License-Identifier: BSD-2-Clause
// A file's bytes as this process sees them: mapped read-only, never copied,
// for as long as the run needs them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrix {

struct input_mapping {
    const unsigned char* data = nullptr;
    size_t size = 0;
    input_mapping() = default;
    input_mapping(const input_mapping&) = delete;
    input_mapping& operator=(const input_mapping&) = delete;
    input_mapping(input_mapping&& other) noexcept : data(other.data), size(other.size) { other.data = nullptr; }
    input_mapping& operator=(input_mapping&& other) noexcept;
    ~input_mapping();
    [[nodiscard]] std::span<const unsigned char> bytes() const { return {data, size}; }
};

// Maps the first `size` bytes of the open file `fd`; ends the run (71,
// "mmap") when it cannot.
[[nodiscard]] input_mapping map_file(int fd, uint64_t size);

}  // namespace ombrix
