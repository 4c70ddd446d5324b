# Shared build helpers: warnings, sanitizers, and the library/test conventions.

# Designated initializers that leave fields at their defaults are intended.
set(VANTEROL_WARNINGS -Wall -Wextra -Werror -Wno-unused-parameter -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 at -O3 reports impossible overflows inside inlined std::vector
  # growth (stringop-overflow, array-bounds, restrict); clang checks the same code cleanly.
  list(APPEND VANTEROL_WARNINGS -Wno-stringop-overflow -Wno-stringop-overread -Wno-array-bounds -Wno-restrict)
endif()

if(VANTEROL_SANITIZE)
  add_compile_options(-fsanitize=${VANTEROL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${VANTEROL_SANITIZE})
endif()

# vanterol_library(NAME DIR <dir> [DEPS ...] [PRIVATE_DEPS ...])
# Sources are every .cc under <dir>/src; the public headers live under <dir>/include.
function(vanterol_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;PRIVATE_DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc)
  if(NOT srcs)
    # Headers only (or not yet written): an interface library keeps dependents building.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR}/include)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VANTEROL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# vanterol_tests(NAME [DEPS ...]): one gtest binary from every *_test.cc under tests/,
# each test discovered so that it runs in its own process.
function(vanterol_tests name)
  if(NOT VANTEROL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cc)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                             ${PROJECT_SOURCE_DIR}/testing/include)
  target_compile_options(${name} PRIVATE ${VANTEROL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VANTEROL_TEST_DATA=${CMAKE_SOURCE_DIR}/data")
endfunction()
