# SPDX-License-Identifier: BSD-2-Clause
# RISC-V 64 Linux with Debian's cross compiler (g++-riscv64-linux-gnu). Debian
# 12 has no riscv64 packages: libelf (and zlib) are built for it into
# OMBRIX_CROSS_PREFIX by scripts/cross.sh, and the programs take the loader
# and C library from the cross compiler's own directory, named in them, so
# that qemu runs them without a prefix of its own (qemu -L would also look
# up every path the tests use below that prefix first). See DEVELOPMENT.md.
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(OMBRIX_CROSS_TRIPLET riscv64-linux-gnu)
set(OMBRIX_CROSS_QEMU riscv64)
set(ombrix_runtime /usr/riscv64-linux-gnu/lib)
# DT_RPATH, which the loader also follows for the libraries' own needs
# (libstdc++ needs libm).
set(ombrix_rpath "-Wl,--disable-new-dtags -Wl,-rpath,${ombrix_runtime}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Wl,--dynamic-linker=${ombrix_runtime}/ld-linux-riscv64-lp64d.so.1 ${ombrix_rpath}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${ombrix_rpath}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${ombrix_rpath}")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-gnu.cmake)
