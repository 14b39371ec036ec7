# write_if_changed(<file> <content>): writes the file only when its content
# differs, so that generated headers do not trigger rebuilds for nothing.
function(write_if_changed file content)
  if(EXISTS ${file})
    file(READ ${file} old)
  else()
    set(old "")
  endif()
  if(NOT old STREQUAL content)
    file(WRITE ${file} "${content}")
  endif()
endfunction()
