# SPDX-License-Identifier: BSD-2-Clause
# Exploit mitigations for everything the project builds: each flag only where
# this compiler or linker accepts it, so that a toolchain which lacks one (an
# older clang, lld on FreeBSD, another processor) builds without it. Compile
# flags go to C and C++ only: the one assembly file holds data, not code.
# OMBRIX_HARDEN_FORTIFY is left as a generator expression that is true in the
# configurations that got _FORTIFY_SOURCE, for the test that checks the binary.
set(OMBRIX_HARDEN_FORTIFY 0)
if(NOT OMBRIX_HARDEN)
  return()
endif()

include(CheckCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)
include(CheckSourceCompiles)

set(CMAKE_POSITION_INDEPENDENT_CODE ON)
check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES C CXX)
foreach(lang IN ITEMS C CXX)
  if(NOT CMAKE_${lang}_LINK_PIE_SUPPORTED)
    message(STATUS "${lang} executables are not position-independent here: ${pie_output}")
  endif()
endforeach()

# ombrix_harden(COMPILE|LINK flag...): each flag the C and C++ toolchains take.
function(ombrix_harden kind)
  string(TOLOWER "${kind}" what)
  foreach(lang IN ITEMS C CXX)
    foreach(flag IN LISTS ARGN)
      string(MAKE_C_IDENTIFIER "OMBRIX_${lang}_${kind}_${flag}" have)
      if(kind STREQUAL "COMPILE")
        check_compiler_flag(${lang} ${flag} ${have})
        set(option $<$<COMPILE_LANGUAGE:${lang}>:${flag}>)
      else()
        check_linker_flag(${lang} ${flag} ${have})
        set(option $<$<LINK_LANGUAGE:${lang}>:${flag}>)
      endif()
      if(${have})
        cmake_language(CALL add_${what}_options ${option})
      endif()
    endforeach()
  endforeach()
endfunction()

ombrix_harden(COMPILE -fstack-protector-strong -fstack-clash-protection)
string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" processor)
if(processor MATCHES "^(x86_64|amd64|i.86)$")
  ombrix_harden(COMPILE -fcf-protection)
endif()
ombrix_harden(LINK LINKER:-z,relro LINKER:-z,now LINKER:-z,noexecstack)

# Fortification needs the optimiser (without it glibc warns, and warnings may
# be fatal) and would only get in the sanitizers' way. Level 3 needs the
# compiler's dynamic object sizes; a C library that does not know it treats
# it as 2. The -U keeps a distribution's own default from being redefined.
if(NOT OMBRIX_SANITIZE)
  set(fortify_configs Release RelWithDebInfo MinSizeRel)
  string(JOIN "," fortify_when ${fortify_configs})
  foreach(lang IN ITEMS C CXX)
    check_source_compiles(${lang} [[
#if !defined(__has_builtin)
#error no __has_builtin
#elif !__has_builtin(__builtin_dynamic_object_size)
#error no __builtin_dynamic_object_size
#endif
int main(void) { return 0; }
]] OMBRIX_${lang}_HAS_DYNAMIC_OBJECT_SIZE)
    if(OMBRIX_${lang}_HAS_DYNAMIC_OBJECT_SIZE)
      set(level 3)
    else()
      set(level 2)
    endif()
    add_compile_options(
      "$<$<AND:$<COMPILE_LANGUAGE:${lang}>,$<CONFIG:${fortify_when}>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${level}>")
  endforeach()
  set(OMBRIX_HARDEN_FORTIFY "$<CONFIG:${fortify_when}>")
endif()
