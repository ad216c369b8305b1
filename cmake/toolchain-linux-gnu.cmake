# SPDX-License-Identifier: BSD-2-Clause
# Shared by the cross toolchain files: a Debian cross compiler for
# OMBRIX_CROSS_TRIPLET, the target's libraries from the multiarch directories
# (dpkg --add-architecture) or from OMBRIX_CROSS_PREFIX (libraries built here
# for an architecture the distribution has no packages of), and qemu-user to
# run what the build itself runs (the self-test packer, the tests' discovery)
# and the tests.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${OMBRIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${OMBRIX_CROSS_TRIPLET}-g++)
set(CMAKE_ASM_COMPILER ${OMBRIX_CROSS_TRIPLET}-gcc)

# Try-compiles see these too (they run in projects of their own).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES OMBRIX_CROSS_TRIPLET OMBRIX_CROSS_PREFIX
     OMBRIX_CROSS_EMULATOR)

# The target's own libraries only: pkg-config looks in the target's
# directories and never in the build machine's.
set(ombrix_pc_dirs /usr/lib/${OMBRIX_CROSS_TRIPLET}/pkgconfig /usr/share/pkgconfig)
if(OMBRIX_CROSS_PREFIX)
  list(PREPEND ombrix_pc_dirs ${OMBRIX_CROSS_PREFIX}/lib/pkgconfig)
  list(APPEND CMAKE_FIND_ROOT_PATH ${OMBRIX_CROSS_PREFIX})
endif()
string(REPLACE ";" ":" ombrix_pc_dirs "${ombrix_pc_dirs}")
set(ENV{PKG_CONFIG_LIBDIR} "${ombrix_pc_dirs}")
set(ENV{PKG_CONFIG_PATH} "")

# qemu-user runs the target's programs; a build without it needs
# OMBRIX_SELFTEST_PACKER (a packer built for the build machine).
if(NOT DEFINED OMBRIX_CROSS_EMULATOR)
  find_program(OMBRIX_CROSS_EMULATOR_FOUND NAMES qemu-${OMBRIX_CROSS_QEMU}-static qemu-${OMBRIX_CROSS_QEMU}
               NO_CMAKE_FIND_ROOT_PATH)
  if(OMBRIX_CROSS_EMULATOR_FOUND)
    set(OMBRIX_CROSS_EMULATOR ${OMBRIX_CROSS_EMULATOR_FOUND})
  endif()
endif()
if(OMBRIX_CROSS_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${OMBRIX_CROSS_EMULATOR})
endif()

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
