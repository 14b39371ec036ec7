# Writes version_info.h for the version record. Run at every build (a
# custom target), so the hash, branch, date and dirty flag are those of the
# tree being built; the header is only rewritten when a value changes.
#   -DSRC=<source tree> -DOUT=<header> -DTARGET=<hardware target number>
#   -DVERSION=<version text>
find_package(Git QUIET)
set(hash "unknown")
set(branch "unknown")
set(dirty 0)
set(branch_num "0")
set(origin "local")
if(GIT_FOUND AND EXISTS "${SRC}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=8 HEAD WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE hash OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE r1)
  if(NOT r1 EQUAL 0)
    set(hash "unknown")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --abbrev-ref HEAD WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE branch OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE r2)
  if(NOT r2 EQUAL 0)
    set(branch "unknown")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-list --count HEAD WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE branch_num OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE r3)
  if(NOT r3 EQUAL 0)
    set(branch_num "0")
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} status --porcelain --untracked-files=no WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(status)
    set(dirty 1)
  endif()
  execute_process(COMMAND ${GIT_EXECUTABLE} config --get remote.origin.url WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE origin_url OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(origin_url)
    set(origin "${origin_url}")
  endif()
endif()
# The build date follows the commit, so that rebuilding one commit gives the
# same image (and the simulator the same log).
set(date "")
if(GIT_FOUND AND EXISTS "${SRC}/.git")
  execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%cd --date=format:%Y-%m-%d WORKING_DIRECTORY ${SRC}
                  OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(NOT date)
  string(TIMESTAMP date "%Y-%m-%d" UTC)
endif()
set(content "#pragma once
#define VERSION_GIT_HASH \"${hash}\"
#define VERSION_GIT_BRANCH \"${branch}\"
#define VERSION_GIT_BRANCH_NUM \"${branch_num}\"
#define VERSION_BUILD_DATE \"${date}\"
#define VERSION_TEXT \"${VERSION}\"
#define VERSION_TARGET ${TARGET}
#define VERSION_BUILD_DIRTY ${dirty}
#define VERSION_GIT_ORIGIN \"${origin}\"
")
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/write_if_changed.cmake)
write_if_changed(${OUT} "${content}")
