# SPDX-License-Identifier: BSD-2-Clause
# Writes the installed manual: IN with its one bare ".Os" line given the
# program's name and VERSION, which mdoc prints in the page's footer.
# Usage: cmake -DIN=ombrix.1 -DOUT=build/ombrix.1 -DVERSION=x.y.z -P manual.cmake
file(READ "${IN}" page)
string(REGEX MATCHALL "(^|\n)\\.Os[^\n]*" lines "${page}")
list(LENGTH lines count)
if(NOT count EQUAL 1 OR NOT lines MATCHES "\\.Os$")
  message(FATAL_ERROR "${IN}: expected one bare .Os line, for the version to go in")
endif()
string(REGEX REPLACE "(^|\n)\\.Os(\n|$)" "\\1.Os ombrix ${VERSION}\\2" page "${page}")
file(WRITE "${OUT}" "${page}")
