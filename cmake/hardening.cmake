# SPDX-License-Identifier: BSD-2-Clause
# Exploit mitigations for everything the project builds: each flag only where
# this compiler or linker accepts it, so that a toolchain which lacks one (an
# older clang, lld on FreeBSD, another processor) builds without it. Compile
# flags go to C and C++ only: the one assembly file holds data, not code.
# A mitigation that the builder's own flags already choose, or turn off (a
# distribution's CFLAGS, CXXFLAGS and LDFLAGS, as dpkg-buildflags gives them),
# is left to them, so that no setting is given twice or overridden.
# OMBRIX_HARDEN_FORTIFY is left as a generator expression that is true in the
# configurations that got _FORTIFY_SOURCE, for the test that checks the binary.
set(OMBRIX_HARDEN_FORTIFY 0)
if(NOT OMBRIX_HARDEN)
  return()
endif()

set(builder_compile_flags " ${CMAKE_C_FLAGS} ${CMAKE_CXX_FLAGS} ")
set(builder_link_flags " ${CMAKE_EXE_LINKER_FLAGS} ")
# ombrix_builder_chose(VARIABLE flag): whether the builder's flags set what
# the flag sets, in any form: -fno-stack-protector or -fstack-protector-all
# for -fstack-protector-strong, -Wl,-z,lazy for LINKER:-z,now, and so on.
function(ombrix_builder_chose variable flag)
  set(chose FALSE)
  if(flag MATCHES "^-f(stack-protector|stack-clash-protection|cf-protection)")
    if(builder_compile_flags MATCHES " -f(no-)?${CMAKE_MATCH_1}")
      set(chose TRUE)
    endif()
  elseif(flag MATCHES "^LINKER:-z,(relro|now|noexecstack)$")
    set(family "(no)?relro")
    if(CMAKE_MATCH_1 STREQUAL "now")
      set(family "(now|lazy)")
    elseif(CMAKE_MATCH_1 STREQUAL "noexecstack")
      set(family "(no)?execstack")
    endif()
    if(builder_link_flags MATCHES "-z[, ]*${family}[ ,]")
      set(chose TRUE)
    endif()
  endif()
  set(${variable} ${chose} PARENT_SCOPE)
endfunction()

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

# ombrix_harden(COMPILE|LINK flag...): each flag the C and C++ toolchains take
# and the builder's flags leave open.
function(ombrix_harden kind)
  string(TOLOWER "${kind}" what)
  foreach(lang IN ITEMS C CXX)
    foreach(flag IN LISTS ARGN)
      ombrix_builder_chose(chosen ${flag})
      if(chosen)
        continue()
      endif()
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
# it as 2. The -U keeps a compiler's built-in default from being redefined.
# Where the builder's flags define _FORTIFY_SOURCE, theirs is the level in
# every configuration.
if(builder_compile_flags MATCHES " -D_FORTIFY_SOURCE=([0-9]+)")
  if(NOT OMBRIX_SANITIZE AND CMAKE_MATCH_1 GREATER 0)
    set(OMBRIX_HARDEN_FORTIFY 1)
  endif()
elseif(builder_compile_flags MATCHES " -U_FORTIFY_SOURCE ")
  # Turned off by the builder.
elseif(NOT OMBRIX_SANITIZE)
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
