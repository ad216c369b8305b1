# SPDX-License-Identifier: BSD-2-Clause
# The program's code in layers, one library each, every layer using only the
# ones it names:
#   platform -> base -> {bundle, output, sandbox} -> passes -> cli
# Each folder of src/ lists its own sources in its CMakeLists.txt with
# ombrix_layer(); headers are included by their path below src/, which is
# every layer's include directory. That a file includes only its own layer
# and the ones it uses is checked by the layers test (tests/layers/).
#
#   set(OMBRIX_PREFIX <target prefix>)   then add_subdirectory(<src> ...)
#     defines <prefix>_base ... <prefix>_cli; OMBRIX_LAYERS names them in
#     order. The fuzz build includes src/ too, with its own prefix and flags.
get_filename_component(OMBRIX_SRC ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

# ombrix_layer(NAME SOURCES file... USES layer...)
function(ombrix_layer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;USES" ${ARGN})
  add_library(${OMBRIX_PREFIX}_${name} STATIC ${ARG_SOURCES})
  target_include_directories(${OMBRIX_PREFIX}_${name} PUBLIC ${OMBRIX_SRC})
  foreach(used IN LISTS ARG_USES)
    target_link_libraries(${OMBRIX_PREFIX}_${name} PUBLIC ${OMBRIX_PREFIX}_${used})
  endforeach()
endfunction()
