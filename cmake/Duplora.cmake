# One static library per source folder: every .cpp directly in DIR.
function(duplora_module name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
endfunction()

# The test programs whose tests start QEMU (through the hardware broker or
# directly), Xvfb, or the window program, duplora-cl or a service of ours in a
# child, with the slots of the ctest resource "system" that each of their
# tests takes: two where QEMU or an X server runs beside the test, one for a
# program of ours alone.
# Their label is their kind with "-system" after it; scripts/test runs them
# after the other tests, with a resource spec file of as many slots as it
# runs jobs, so that only as many run at once as the machine carries.
set(DUPLORA_SYSTEM_TESTS
    cc_restore_e2e=1 duplora_app_e2e=1 cc_restore_oracle=2 duplora_app_oracle=2 duplora_core_e2e=1
    logexport_e2e=2 platform_oracle=2 hwlink_oracle=2 windowsvc_oracle=2 ehcihost_oracle=2 ohcihost_oracle=2
    uhcihost_oracle=2 uhcihost_e2e=2 usbfloppy_oracle=2 usbmouse_oracle=2 usbstorage_oracle=2)

# The ctest properties of the tests of one test program: its label and
# language, and its slots of "system" where it has them.
function(duplora_test_properties program kind out)
  set(props LABELS ${kind} ENVIRONMENT DUPLORA_LANGUAGE=en)
  foreach(entry ${DUPLORA_SYSTEM_TESTS})
    if(entry MATCHES "^${program}=([0-9]+)$")
      set(props LABELS ${kind}-system RESOURCE_GROUPS system:${CMAKE_MATCH_1} ENVIRONMENT DUPLORA_LANGUAGE=en)
    endif()
  endforeach()
  set(${out} ${props} PARENT_SCOPE)
endfunction()

# Tests of a folder live in DIR/tests: *_test.cpp are unit tests, *_oracle_test.cpp
# are checked by a real tool, *_e2e_test.cpp run whole scenarios.
function(duplora_tests name dir)
  if(NOT DUPLORA_TESTS)
    return()
  endif()
  file(GLOB all CONFIGURE_DEPENDS ${dir}/tests/*_test.cpp)
  set(unit)
  set(oracle)
  set(e2e)
  foreach(f ${all})
    if(f MATCHES "_oracle_test\\.cpp$")
      list(APPEND oracle ${f})
    elseif(f MATCHES "_e2e_test\\.cpp$")
      list(APPEND e2e ${f})
    else()
      list(APPEND unit ${f})
    endif()
  endforeach()
  foreach(kind unit oracle e2e)
    if(${kind})
      add_executable(${name}_${kind} ${${kind}})
      target_link_libraries(${name}_${kind} PRIVATE ${ARGN} testsupport GTest::gtest)
      # English texts whatever the developer's locale; tests of the language choice set their own.
      duplora_test_properties(${name}_${kind} ${kind} props)
      gtest_discover_tests(${name}_${kind} PROPERTIES ${props} DISCOVERY_TIMEOUT 120)
    endif()
  endforeach()
endfunction()

# Puts files into the embedded file system of every program: NAME=PATH
# pairs after EMBED; the files are made by the commands that DEPENDS names.
function(duplora_embedded_files target)
  cmake_parse_arguments(arg "" "" "EMBED;DEPENDS" ${ARGN})
  set(cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}.cpp)
  add_custom_command(
    OUTPUT ${cpp}
    COMMAND embed_files ${cpp} ${arg_EMBED}
    DEPENDS embed_files ${arg_DEPENDS}
    COMMENT "Embedding ${target}")
  add_library(${target} OBJECT ${cpp})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_sources(velnar PRIVATE $<TARGET_OBJECTS:${target}>)
endfunction()
