# SPDX-License-Identifier: BSD-2-Clause
# Checks that every file below SRC includes, of the program's headers, only
# its own folder's and those of the layers its folder uses.
#   cmake -DSRC=dir -DUSES_<layer>="a;b" ... -P check_layers.cmake
# USES_<layer> is every layer that <layer> builds on, directly or not.
cmake_minimum_required(VERSION 3.20)
file(GLOB_RECURSE files RELATIVE ${SRC} ${SRC}/*.hpp ${SRC}/*.cpp ${SRC}/*.h ${SRC}/*.c)
set(faults "")
foreach(file IN LISTS files)
  string(REGEX MATCH "^[^/]+" folder "${file}")
  file(STRINGS ${SRC}/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    string(REGEX MATCH "^[^/]+/" layer "${included}")
    string(REGEX REPLACE "/$" "" layer "${layer}")
    if(layer STREQUAL "")
      string(APPEND faults "${file}: includes \"${included}\", which names no layer\n")
    elseif(NOT layer STREQUAL folder AND NOT layer IN_LIST USES_${folder})
      if(USES_${folder})
        string(REPLACE ";" ", " uses "${USES_${folder}}")
      else()
        set(uses "none")
      endif()
      string(APPEND faults "${file}: includes \"${included}\", but ${folder} uses only: ${uses}\n")
    endif()
  endforeach()
endforeach()
if(faults)
  # Unformatted, one fault a line; then the failure.
  message(NOTICE "${faults}")
  message(FATAL_ERROR "layers reached that are not used")
endif()
