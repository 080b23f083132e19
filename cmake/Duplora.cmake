# One static library per source folder: every .cpp directly in DIR.
function(duplora_module name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARGN})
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
      gtest_discover_tests(${name}_${kind} PROPERTIES LABELS ${kind} ENVIRONMENT DUPLORA_LANGUAGE=en
                           DISCOVERY_TIMEOUT 120)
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
