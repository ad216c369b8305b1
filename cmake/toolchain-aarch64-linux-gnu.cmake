# SPDX-License-Identifier: BSD-2-Clause
# AArch64 Linux with Debian's cross compiler (g++-aarch64-linux-gnu) and the
# arm64 packages of the same release (libelf-dev:arm64). See DEVELOPMENT.md.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(OMBRIX_CROSS_TRIPLET aarch64-linux-gnu)
set(OMBRIX_CROSS_QEMU aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu.cmake)
