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
  # Every firmware folder is held to its layers (vantrel_firmware_layer_check).
  set_property(GLOBAL APPEND PROPERTY VANTREL_FIRMWARE_DIRS ${CMAKE_CURRENT_SOURCE_DIR})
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

# vantrel_firmware_layer_check(): after every firmware library is known (the
# end of the top level). Checks the includes and the undefined symbols of
# all libraries registered above against cmake/firmware_layers.txt: in the
# target build as part of the build, in the host build as a test.
function(vantrel_firmware_layer_check)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  get_property(libs GLOBAL PROPERTY VANTREL_FIRMWARE_LIBS)
  get_property(dirs GLOBAL PROPERTY VANTREL_FIRMWARE_DIRS)
  set(list "")
  foreach(d ${dirs})
    string(APPEND list "dir ${d}\n")
  endforeach()
  foreach(l ${libs})
    get_target_property(src_dir ${l} SOURCE_DIR)
    get_target_property(srcs ${l} SOURCES)
    string(APPEND list "lib ${l} $<TARGET_FILE:${l}>\n")
    string(APPEND list "inc $<TARGET_PROPERTY:${l},INCLUDE_DIRECTORIES>\n")
    foreach(s ${srcs})
      cmake_path(ABSOLUTE_PATH s BASE_DIRECTORY ${src_dir})
      string(APPEND list "src ${s}\n")
    endforeach()
  endforeach()
  set(list_file ${CMAKE_BINARY_DIR}/firmware_layers.list)
  file(GENERATE OUTPUT ${list_file} CONTENT "${list}")
  set(command ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_firmware_layers.py
      --libs ${list_file} --rules ${PROJECT_SOURCE_DIR}/cmake/firmware_layers.txt
      --source ${PROJECT_SOURCE_DIR} --build ${CMAKE_BINARY_DIR} --nm ${CMAKE_NM})
  if(VANTREL_TARGET_BUILD)
    add_custom_target(firmware_layer_check ALL COMMAND ${command} --device DEPENDS ${libs}
        COMMENT "Firmware layers: includes and external symbols")
  else()
    add_test(NAME firmware_layers COMMAND ${command})
    set_tests_properties(firmware_layers PROPERTIES LABELS layers)
  endif()
endfunction()

# vantrel_port_check(<port name> <library> [<more libraries>...])
# Checks, as part of building <library>, that the port's libraries together
# define every function declared in targets/quor_hal/port/*.h; names the
# missing ones (and the port) otherwise, before anything links against it.
function(vantrel_port_check port lib)
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  # The check runs whenever the library is archived; a changed or added
  # header of the interface recompiles one of its sources, so that the
  # library is archived (and checked) again even when no source of the port
  # includes that header.
  file(GLOB headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/targets/quor_hal/port/*.h)
  get_target_property(sources ${lib} SOURCES)
  list(GET sources 0 first)
  set_property(SOURCE ${first} TARGET_DIRECTORY ${lib} APPEND PROPERTY OBJECT_DEPENDS ${headers})
  set(files $<TARGET_FILE:${lib}>)
  foreach(other ${ARGN})
    add_dependencies(${lib} ${other})
    list(APPEND files $<TARGET_FILE:${other}>)
  endforeach()
  add_custom_command(TARGET ${lib} POST_BUILD
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_port_functions.py --port ${port}
              --headers ${PROJECT_SOURCE_DIR}/targets/quor_hal/port --nm ${CMAKE_NM} ${files}
      COMMENT "Port ${port}: every port function implemented"
      VERBATIM)
endfunction()
