# SPDX-License-Identifier: BSD-2-Clause
# RISC-V 64 Linux with Debian's cross compiler (g++-riscv64-linux-gnu). Debian
# 12 has no riscv64 packages: libelf (and zlib) are built for it into
# OMBRIX_CROSS_PREFIX by scripts/cross.sh, and qemu takes the loader and C
# library from the cross compiler's own directory. See DEVELOPMENT.md.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(OMBRIX_CROSS_TRIPLET riscv64-linux-gnu)
set(OMBRIX_CROSS_QEMU riscv64)
set(OMBRIX_CROSS_PREFIX_RUNTIME /usr/riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu.cmake)
