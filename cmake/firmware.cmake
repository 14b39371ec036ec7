# Helpers shared by every CMakeLists of the tree.
#
# Firmware libraries are the code that runs on the device. They build twice:
# for the host (linked with the host port, the simulator and the tests) and,
# in the target configuration, for the Cortex-M33. The flags below keep them
# honest in both: no exceptions, no RTTI, every warning is an error.

set(VANTREL_FIRMWARE_CXX_FLAGS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics)
set(VANTREL_FIRMWARE_WARNINGS
    -Wall -Wextra -Werror -Wno-missing-field-initializers)

# vantrel_firmware_library(<name> SOURCES <files...>
#                          [INCLUDES <dirs...>] [DEPS <targets...>])
function(vantrel_firmware_library name)
  cmake_parse_arguments(A "" "" "SOURCES;INCLUDES;DEPS;PRIVATE_DEPS" ${ARGN})
  if(A_SOURCES)
    add_library(${name} STATIC ${A_SOURCES})
    target_include_directories(${name} PUBLIC ${A_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
    target_compile_options(${name} PRIVATE
        ${VANTREL_FIRMWARE_WARNINGS}
        $<$<COMPILE_LANGUAGE:CXX>:${VANTREL_FIRMWARE_CXX_FLAGS}>)
    set_property(GLOBAL APPEND PROPERTY VANTREL_FIRMWARE_LIBS ${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_DEPS})
  endif()
endfunction()

# Host-only code (host port, device models, tools, tests): warnings on, the
# standard library allowed. Under tests/ (VANTREL_HOST_WERROR, set there)
# every warning is an error, as in the firmware: a test that compiles with a
# warning may not test what it says.
function(vantrel_host_flags target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-missing-field-initializers)
  if(VANTREL_HOST_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
