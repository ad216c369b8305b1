# SPDX-License-Identifier: BSD-2-Clause
# The program's code in layers, one library each, every layer using only the
# ones below it:
#   base -> bundle -> report -> output -> passes -> cli
# A layer's headers are reachable only by linking it: each layer's include
# root, in the build tree, holds one link to its own folder of src/, so an
# include that reaches upward (or sideways into a layer not linked) fails to
# compile instead of quietly working.
#
#   ombrix_layers(PREFIX <target prefix>)   defines <prefix>_base ... <prefix>_cli
#
# The fuzz build includes this file too, with its own prefix and flags.
get_filename_component(OMBRIX_SRC ${CMAKE_CURRENT_LIST_DIR}/../src ABSOLUTE)

set(OMBRIX_LAYER_base
  base/diagnostics.cpp base/signals.cpp base/error.cpp base/format.cpp base/input_fault_handler.cpp base/input_file.cpp base/input_lease.cpp base/input_mapping.cpp base/input_open.cpp base/unique_fd.cpp)
set(OMBRIX_LAYER_bundle
  bundle/content_overlap.cpp bundle/elf_handle.cpp bundle/layouts.cpp bundle/locate.cpp bundle/reader.cpp bundle/records.cpp
  bundle/trailer.cpp)
set(OMBRIX_LAYER_report
  report/display.cpp report/module_line.cpp report/report_mode.cpp report/summary.cpp)
set(OMBRIX_LAYER_output
  output/file_writer.cpp output/kernel_copy.cpp output/module_name.cpp output/output_directory.cpp output/output_path.cpp
  output/output_plan.cpp output/output_tree.cpp output/selection.cpp output/target_failure.cpp output/unfinished_file.cpp
  output/utf16.cpp)
set(OMBRIX_LAYER_passes
  passes/bundle_passes.cpp)
set(OMBRIX_LAYER_cli
  cli/child_process.cpp cli/command_line.cpp cli/confined_locate.cpp cli/inherited_descriptors.cpp cli/output_pattern.cpp cli/run.cpp
  cli/self_location.cpp cli/sysctl_stand_in.cpp)
# One sandbox per system, each in files of its own: Landlock, seccomp and
# capabilities on Linux, Capsicum on FreeBSD; none where the build turns it
# off (or the system has none).
if(DEFINED OMBRIX_SANDBOX AND NOT OMBRIX_SANDBOX)
  list(APPEND OMBRIX_LAYER_cli cli/sandbox_none.cpp)
elseif(CMAKE_SYSTEM_NAME STREQUAL "Linux")
  list(APPEND OMBRIX_LAYER_cli cli/sandbox_linux.cpp cli/sandbox_capabilities.cpp cli/sandbox_landlock.cpp
              cli/sandbox_seccomp.cpp cli/sandbox_seccomp_calls.cpp)
elseif(CMAKE_SYSTEM_NAME STREQUAL "FreeBSD")
  list(APPEND OMBRIX_LAYER_cli cli/sandbox_capsicum.cpp)
else()
  list(APPEND OMBRIX_LAYER_cli cli/sandbox_none.cpp)
endif()
set(OMBRIX_LAYERS base bundle report output passes cli)

function(ombrix_layers)
  cmake_parse_arguments(ARG "" "PREFIX" "" ${ARGN})
  set(below "")
  foreach(layer IN LISTS OMBRIX_LAYERS)
    set(root ${CMAKE_CURRENT_BINARY_DIR}/layers/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${OMBRIX_SRC}/${layer} ${root}/${layer} SYMBOLIC)
    list(TRANSFORM OMBRIX_LAYER_${layer} PREPEND ${OMBRIX_SRC}/ OUTPUT_VARIABLE sources)
    add_library(${ARG_PREFIX}_${layer} STATIC ${sources})
    target_include_directories(${ARG_PREFIX}_${layer} PUBLIC ${root})
    target_link_libraries(${ARG_PREFIX}_${layer} PUBLIC ${below})
    if(layer STREQUAL "bundle")
      target_link_libraries(${ARG_PREFIX}_${layer} PUBLIC ombrix_elf)
    endif()
    set(below ${ARG_PREFIX}_${layer})
  endforeach()
endfunction()
