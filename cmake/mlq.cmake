# Project-wide build helpers.

set(MLQ_WARNINGS -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
include("${CMAKE_CURRENT_LIST_DIR}/embed.cmake")

if(MLQ_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(MLQ_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# mlq_library(<name> <dir> [CXX17])
# A static library from every .cpp under <dir>/src (tests, fuzzers and benches excluded),
# with <dir>/src as its public include root.
function(mlq_library name dir)
  cmake_parse_arguments(ARG "CXX17" "" "EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/src/*.cpp")
  list(FILTER srcs EXCLUDE REGEX "_(test|fuzz|bench)\\.cpp$")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    # Nothing built yet: an interface target keeps dependants linking.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${dir}/src")
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC "${dir}/src")
  target_compile_options(${name} PRIVATE ${MLQ_WARNINGS})
  if(ARG_CXX17)
    set_target_properties(${name} PROPERTIES CXX_STANDARD 17)
  endif()
endfunction()

# mlq_tests(<name> <dir> LIBS <libs...>)
# One GoogleTest executable from every *_test.cpp under <dir>, registered with CTest.
function(mlq_tests name dir)
  cmake_parse_arguments(ARG "" "" "LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${pattern}")
  endforeach()
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${MLQ_WARNINGS})
  target_compile_definitions(${name} PRIVATE MLQ_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "MLQ_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endfunction()

# ONNX Runtime, unpacked by tools/setup into MLQ_DEPS_DIR (C API only).
function(mlq_onnxruntime)
  if(TARGET mlq::onnxruntime)
    return()
  endif()
  set(ort "${MLQ_DEPS_DIR}/onnxruntime")
  if(NOT EXISTS "${ort}/lib/libonnxruntime.so.1")
    message(FATAL_ERROR "ONNX Runtime not found in ${ort}: run tools/setup")
  endif()
  add_library(mlq::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(mlq::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${ort}/lib/libonnxruntime.so.1"
    IMPORTED_SONAME "libonnxruntime.so.1"
    INTERFACE_INCLUDE_DIRECTORIES "${ort}/include")
endfunction()
