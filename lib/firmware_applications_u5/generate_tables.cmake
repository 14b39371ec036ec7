# Generates the service and hook tables from applications.list.
#   -DLIST=<applications.list> -DOUT=<applications_table.cc>
file(STRINGS ${LIST} lines)
set(decls "")
set(services "")
set(hooks "")
set(nservices 0)
set(nhooks 0)
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line STREQUAL "" OR line MATCHES "^#")
    continue()
  endif()
  string(REGEX REPLACE "[ \t]+" ";" f "${line}")
  list(GET f 0 kind)
  if(kind STREQUAL "service")
    list(LENGTH f n)
    if(NOT n EQUAL 6)
      message(FATAL_ERROR "applications.list: bad service row: ${line}")
    endif()
    list(GET f 1 entry)
    list(GET f 2 name)
    list(GET f 3 appid)
    list(GET f 4 stack)
    list(GET f 5 flags)
    string(APPEND decls "int32_t ${entry}(void* context);\n")
    string(APPEND services "    {${entry}, \"${name}\", \"${appid}\", ${stack}, VantrelInternalApplicationFlag${flags}},\n")
    math(EXPR nservices "${nservices} + 1")
  elseif(kind STREQUAL "hook")
    list(GET f 1 entry)
    list(GET f 2 stack)
    string(APPEND decls "void ${entry}(void);\n")
    string(APPEND hooks "    {${entry}, ${stack}},\n")
    math(EXPR nhooks "${nhooks} + 1")
  else()
    message(FATAL_ERROR "applications.list: unknown row kind: ${line}")
  endif()
endforeach()
# Empty tables still need one element to be valid C++ arrays.
if(nservices EQUAL 0)
  set(services "    {nullptr, nullptr, nullptr, 0, VantrelInternalApplicationFlagDefault},\n")
endif()
if(nhooks EQUAL 0)
  set(hooks "    {nullptr, 0},\n")
endif()
set(content "// Generated from applications.list. Do not edit.
#include \"applications.h\"

extern \"C\" {
${decls}
const VantrelInternalApplication VANTREL_SERVICES[] = {
${services}};
const size_t VANTREL_SERVICES_COUNT = ${nservices};

const VantrelInternalOnStartHook VANTREL_ON_SYSTEM_START[] = {
${hooks}};
const size_t VANTREL_ON_SYSTEM_START_COUNT = ${nhooks};
}
")
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/write_if_changed.cmake)
write_if_changed(${OUT} "${content}")
