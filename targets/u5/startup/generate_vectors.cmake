# Generates the vector table (an assembly file) from the exception names of
# the hardware abstraction, so that every exception and interrupt the chip
# has gets its entry at its place, named <name>_IRQHandler (the core
# exceptions by their own names). Handlers nobody defines are weak aliases
# of Default_Handler, which hands over to unhandled_interrupt.
#   -DNAMES=<interrupt_names.inc> -DOUT=<vectors.S>
file(STRINGS ${NAMES} lines)
set(names "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^\"([A-Za-z0-9_]+)\",?$")
    list(APPEND names "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^nullptr,?$")
    list(APPEND names "-")
  endif()
endforeach()
list(LENGTH names count)
if(NOT count EQUAL 148)
  message(FATAL_ERROR "interrupt_names.inc: expected 148 exception numbers, found ${count}")
endif()
# The core exceptions 1..15 by the names the handlers carry.
set(core - Reset_Handler NMI_Handler HardFault_Handler MemManage_Handler BusFault_Handler
    UsageFault_Handler SecureFault_Handler - - - SVC_Handler DebugMon_Handler - PendSV_Handler
    SysTick_Handler)
set(words "    .word __stack_top\n")
set(weak "")
foreach(i RANGE 1 147)
  if(i LESS 16)
    list(GET core ${i} h)
  else()
    list(GET names ${i} n)
    if(n STREQUAL "-")
      set(h "-")
    else()
      set(h "${n}_IRQHandler")
    endif()
  endif()
  if(h STREQUAL "-")
    string(APPEND words "    .word 0\n")
  else()
    string(APPEND words "    .word ${h}\n")
    if(NOT h STREQUAL "Reset_Handler")
      string(APPEND weak "    .weak ${h}\n    .thumb_set ${h}, Default_Handler\n")
    endif()
  endif()
endforeach()
set(content "/* Generated from interrupt_names.inc. Do not edit. */
    .syntax unified
    .thumb
    .section .isr_vector, \"a\", %progbits
    .align 2
    .global __vector_table
    .type __vector_table, %object
__vector_table:
${words}    .size __vector_table, . - __vector_table

    .text
    .thumb_func
    .global Default_Handler
    .type Default_Handler, %function
Default_Handler:
    b unhandled_interrupt
    .size Default_Handler, . - Default_Handler
${weak}")
include(${CMAKE_CURRENT_LIST_DIR}/../../../cmake/write_if_changed.cmake)
write_if_changed(${OUT} "${content}")
