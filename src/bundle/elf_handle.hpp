// SPDX-License-Identifier: BSD-2-Clause
// libelf started on the open input, and ended with the handle.
#pragma once

#include <libelf.h>
#include <string>

namespace ombrix {

struct elf_handle {
    Elf* elf = nullptr;
    elf_handle() = default;
    explicit elf_handle(Elf* handle) : elf(handle) {}
    elf_handle(const elf_handle&) = delete;
    elf_handle& operator=(const elf_handle&) = delete;
    elf_handle(elf_handle&& other) noexcept : elf(other.elf) { other.elf = nullptr; }
    elf_handle& operator=(elf_handle&&) = delete;
    ~elf_handle();
};

// Ends the run with 70 when libelf cannot start, 71 when elf_begin fails.
[[nodiscard]] elf_handle start_libelf(int fd, const std::string& path);

}  // namespace ombrix
