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

# Build settings for CI, which builds from scratch: extra compile options for
# the test programs only (the libraries keep the build type's flags, so the
# code under test is the code that ships), and building only the test programs
# that start threads (the thread-sanitizer build has nothing to find elsewhere).
set(VANTEROL_TEST_COMPILE_OPTIONS "" CACHE STRING
    "Extra compile options for the test programs, e.g. -O1 (the libraries keep the build type's)")
option(VANTEROL_TESTS_THREADED_ONLY
       "Build only the test programs whose tests or linked libraries start threads" OFF)
# A library's sources share most of their headers and templates: compiled in
# batches, a build from scratch (CI) parses and instantiates them once a batch
# instead of once a source. Off by default, where a change rebuilds one source.
option(VANTEROL_UNITY_LIBRARIES "Compile each library's sources in batches" OFF)
# The same for the test programs, whose sources share GoogleTest's templates.
option(VANTEROL_UNITY_TESTS "Compile each test program's sources in batches" OFF)

# Code that starts threads. A test program runs several threads if its own
# sources match, or any project library it links (however indirectly) does.
# Eigen's pool is how the model's inference starts its threads.
set(VANTEROL_THREAD_START_REGEX
    "std::j?thread([^:_a-zA-Z0-9]|$)|std::async|pthread_create|Eigen::ThreadPool")

# _vanterol_starts_threads(<out> <files...>): whether any file starts threads.
function(_vanterol_starts_threads out)
  foreach(file ${ARGN})
    if(EXISTS "${file}" AND NOT IS_DIRECTORY "${file}")
      file(STRINGS "${file}" hits REGEX "${VANTEROL_THREAD_START_REGEX}" LIMIT_COUNT 1)
      if(hits)
        set(${out} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# _vanterol_links_thread_code(<out> <items...>): whether any project library
# among the link items, or among what they link in turn, starts threads.
function(_vanterol_links_thread_code out)
  set(pending ${ARGN})
  set(seen)
  while(pending)
    list(POP_FRONT pending item)
    # Link items may be wrapped in generator expressions ($<LINK_ONLY:x>,
    # $<LINK_LIBRARY:WHOLE_ARCHIVE,x>): look at every name inside.
    string(REGEX REPLACE "[$<>,]" ";" names "${item}")
    foreach(name ${names})
      string(REGEX REPLACE "^[A-Z_]+:" "" name "${name}")
      if(NOT TARGET ${name} OR name IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${name})
      get_target_property(imported ${name} IMPORTED)
      if(imported)
        continue()
      endif()
      get_target_property(type ${name} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")
        get_target_property(srcs ${name} SOURCES)
        get_target_property(dir ${name} SOURCE_DIR)
        set(files)
        foreach(src ${srcs})
          if(src MATCHES "^\\$<")
            continue()
          endif()
          cmake_path(ABSOLUTE_PATH src BASE_DIRECTORY "${dir}")
          list(APPEND files "${src}")
        endforeach()
        file(GLOB_RECURSE headers "${dir}/include/*.h")
        list(APPEND files ${headers})
        _vanterol_starts_threads(starts ${files})
        if(starts)
          set(${out} TRUE PARENT_SCOPE)
          return()
        endif()
        get_target_property(links ${name} LINK_LIBRARIES)
        if(links)
          list(APPEND pending ${links})
        endif()
      endif()
      get_target_property(links ${name} INTERFACE_LINK_LIBRARIES)
      if(links)
        list(APPEND pending ${links})
      endif()
    endforeach()
  endwhile()
  set(${out} FALSE PARENT_SCOPE)
endfunction()

# vanterol_library(NAME [DIR <folder> | SOURCES <file>...] [DEPS ...] [PRIVATE_DEPS ...])
# Sources are every .cc under src/ of the current folder, or under src/<folder>
# when a module builds one library per concept folder, or the files named;
# the public headers live under include/.
function(vanterol_library name)
  cmake_parse_arguments(ARG "" "DIR" "DEPS;PRIVATE_DEPS;SOURCES" ${ARGN})
  if(ARG_SOURCES)
    list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE srcs)
  elseif(ARG_DIR)
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/${ARG_DIR}/*.cc)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cc)
  endif()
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
  if(VANTEROL_UNITY_LIBRARIES)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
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
  if(VANTEROL_TESTS_THREADED_ONLY)
    _vanterol_links_thread_code(threaded ${ARG_DEPS})
    if(NOT threaded)
      # The libraries run on one thread unless a test starts more: only the
      # tests whose sources (or the test headers they include) start threads
      # have anything for the thread sanitizer to find. Sources that are not
      # tests themselves stay, for the tests that use them.
      file(GLOB_RECURSE headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
      set(threaded_headers)
      foreach(header ${headers})
        _vanterol_starts_threads(starts ${header})
        if(starts)
          cmake_path(GET header FILENAME header_name)
          list(APPEND threaded_headers ${header_name})
        endif()
      endforeach()
      set(kept)
      set(any_test FALSE)
      foreach(src ${srcs})
        _vanterol_starts_threads(starts ${src})
        foreach(header_name ${threaded_headers})
          if(NOT starts)
            file(STRINGS "${src}" includes REGEX "#include \"([^\"]*/)?${header_name}\"" LIMIT_COUNT 1)
            if(includes)
              set(starts TRUE)
            endif()
          endif()
        endforeach()
        if(starts)
          set(any_test TRUE)
          list(APPEND kept ${src})
        elseif(NOT src MATCHES "_test\\.cc$")
          list(APPEND kept ${src})
        endif()
      endforeach()
      if(NOT any_test)
        message(STATUS "${name}: no threads, not built (VANTEROL_TESTS_THREADED_ONLY)")
        return()
      endif()
      set(srcs ${kept})
    endif()
  endif()
  add_executable(${name} ${srcs})
  if(VANTEROL_UNITY_TESTS)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  endif()
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests
                                             ${PROJECT_SOURCE_DIR}/testing/include)
  target_compile_options(${name} PRIVATE ${VANTEROL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "VANTEROL_TEST_DATA=${CMAKE_SOURCE_DIR}/data")
endfunction()

# vanterol_apply_test_options(): gives VANTEROL_TEST_COMPILE_OPTIONS to every
# test program in the tree (every executable linking GoogleTest), however it
# was declared. Called once, after every folder is added.
function(vanterol_apply_test_options)
  if(NOT VANTEROL_TEST_COMPILE_OPTIONS)
    return()
  endif()
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target ${targets})
      get_target_property(type ${target} TYPE)
      get_target_property(links ${target} LINK_LIBRARIES)
      if(type STREQUAL "EXECUTABLE" AND links MATCHES "GTest::")
        # After the build type's flags on the command line, so these win.
        target_compile_options(${target} PRIVATE ${VANTEROL_TEST_COMPILE_OPTIONS})
      endif()
    endforeach()
  endwhile()
endfunction()
