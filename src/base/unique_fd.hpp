// SPDX-License-Identifier: BSD-2-Clause
// Ownership of one open descriptor.
#pragma once

namespace ombrix {

struct unique_fd {
    int fd = -1;
    unique_fd() = default;
    explicit unique_fd(int descriptor) : fd(descriptor) {}
    unique_fd(const unique_fd&) = delete;
    unique_fd& operator=(const unique_fd&) = delete;
    unique_fd(unique_fd&& other) noexcept : fd(other.fd) { other.fd = -1; }
    unique_fd& operator=(unique_fd&& other) noexcept;
    ~unique_fd();
    // Gives up ownership without closing, for a close whose result matters.
    [[nodiscard]] int release() {
        const int descriptor = fd;
        fd = -1;
        return descriptor;
    }
};

}  // namespace ombrix
