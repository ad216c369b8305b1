// SPDX-License-Identifier: BSD-2-Clause
// Test-only helpers for planting FIFOs and sockets in a tree, and for
// removing trees that are too deep for path-based removal.
#pragma once

#include <filesystem>

namespace ombrix::testing {

// A UNIX-domain socket bound at `path` (the socket itself is closed at once;
// the file-system entry stays).
void make_socket_at(const std::filesystem::path& path);

// A FIFO at `path`.
void make_fifo_at(const std::filesystem::path& path);

// Removes `path` and everything below it, walking by descriptors, so that
// trees deeper than PATH_MAX go too and the time stays linear in their depth.
void remove_tree(const std::filesystem::path& path);

}  // namespace ombrix::testing
