# SPDX-License-Identifier: BSD-2-Clause
# The target ombrix_elf: libelf with gelf.h, from pkg-config (elfutils on
# Linux) or found directly (the base system's elftoolchain on FreeBSD), with
# OMBRIX_HAVE_ELF_C_READ_MMAP defined where libelf has that read mode.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBELF IMPORTED_TARGET libelf)
endif()
add_library(ombrix_elf INTERFACE)
if(LIBELF_FOUND AND OMBRIX_STATIC)
  # By name, so that the static program takes the archives and the test
  # stand-ins, which are shared objects, the shared libraries.
  target_include_directories(ombrix_elf INTERFACE ${LIBELF_INCLUDE_DIRS})
  target_link_libraries(ombrix_elf INTERFACE ${LIBELF_STATIC_LIBRARIES})
elseif(LIBELF_FOUND)
  target_link_libraries(ombrix_elf INTERFACE PkgConfig::LIBELF)
else()
  find_path(LIBELF_INCLUDE_DIR NAMES gelf.h libelf.h)
  find_library(LIBELF_LIBRARY NAMES elf)
  if(NOT LIBELF_INCLUDE_DIR OR NOT LIBELF_LIBRARY)
    message(FATAL_ERROR "libelf (with gelf.h) not found")
  endif()
  target_include_directories(ombrix_elf INTERFACE ${LIBELF_INCLUDE_DIR})
  target_link_libraries(ombrix_elf INTERFACE ${LIBELF_LIBRARY})
endif()

# elfutils reads the whole input into fresh memory for ELF_C_READ and maps it
# only with its own ELF_C_READ_MMAP; elftoolchain maps for ELF_C_READ itself.
include(CheckCXXSourceCompiles)
get_target_property(OMBRIX_ELF_INCLUDES ombrix_elf INTERFACE_INCLUDE_DIRECTORIES)
if(NOT OMBRIX_ELF_INCLUDES AND LIBELF_FOUND)
  set(OMBRIX_ELF_INCLUDES ${LIBELF_INCLUDE_DIRS})
endif()
set(CMAKE_REQUIRED_INCLUDES ${OMBRIX_ELF_INCLUDES})
check_cxx_source_compiles("#include <libelf.h>
int main() { return ELF_C_READ_MMAP; }" OMBRIX_HAVE_ELF_C_READ_MMAP)
unset(CMAKE_REQUIRED_INCLUDES)
if(OMBRIX_HAVE_ELF_C_READ_MMAP)
  target_compile_definitions(ombrix_elf INTERFACE OMBRIX_HAVE_ELF_C_READ_MMAP)
endif()
