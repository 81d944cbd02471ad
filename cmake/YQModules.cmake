# Helpers that keep every module's CMakeLists.txt to a few lines.
#
#   yq_add_library(<name> [DEPS <targets...>] [EXCLUDE <regex...>])
#     A static library from every .cpp/.c below the current source folder.
#     The include root is src/, so headers are included as "Core/File/FileStream.h".
#
#   yq_add_tests(<name> LIBS <targets...> [LABELS <labels...>])
#     One GoogleTest binary from every .cpp below the current folder, registered
#     with CTest through gtest_discover_tests and labelled.

include_guard(GLOBAL)
include(GoogleTest OPTIONAL)

# Precompiled header of the tests: GoogleTest, the logging library (with fmt) and the
# standard headers, parsed once per tree instead of once per test source (every test
# source includes GoogleTest, and parsing it costs more than loading the header).
# The libraries have none: most of their sources are light, and loading a header of
# this size costs them more than it saves the few that log. YQ_PCH=OFF builds
# without it. scripts/build.sh sets the ccache options that keep cache hits with it
# (sloppiness pch_defines,time_macros; -fpch-preprocess below).
option(YQ_PCH "Precompile the tests' heaviest shared headers" ON)
set(YQ_PCH_HEADERS
  <gtest/gtest.h> <spdlog/spdlog.h> <fmt/format.h>
  <algorithm> <atomic> <chrono> <cstdint> <functional> <map> <memory> <mutex>
  <optional> <string> <string_view> <unordered_map> <utility> <vector>
  <support/TestPaths.h>)

# The headers for C++ sources only (a C source among them gets none): each "<h>" as
# "$<$<COMPILE_LANGUAGE:CXX>:<h$<ANGLE-R>>", since a bare '>' would end the expression.
function(_yq_pch_list out)
  set(list "")
  foreach(h IN LISTS ARGN)
    string(REGEX REPLACE ">$" "$<ANGLE-R>" h "${h}")
    list(APPEND list "$<$<COMPILE_LANGUAGE:CXX>:${h}>")
  endforeach()
  set(${out} "${list}" PARENT_SCOPE)
endfunction()

function(_yq_pch_flags target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # ccache's preprocessor mode must see the #pragma that names the header.
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fpch-preprocess>)
  endif()
endfunction()

# Test binaries: one header for all of them, compiled by a target of its own with
# the tests' flags and the macros the header depends on (GoogleTest's, spdlog's and
# fmt's); macros it does not use (the tests' paths) may differ between the users.
function(_yq_test_pch target)
  if(NOT YQ_PCH)
    return()
  endif()
  if(NOT TARGET yq_test_pch)
    file(WRITE ${CMAKE_BINARY_DIR}/yq_test_pch.cpp "// Anchor of the tests' precompiled header.\n")
    add_library(yq_test_pch OBJECT ${CMAKE_BINARY_DIR}/yq_test_pch.cpp)
    target_link_libraries(yq_test_pch PRIVATE spdlog::spdlog fmt::fmt GTest::gtest GTest::gmock)
    target_include_directories(yq_test_pch PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
    yq_warnings(yq_test_pch)
    _yq_unoptimised_in_ci(yq_test_pch)
    _yq_pch_flags(yq_test_pch)
    _yq_pch_list(headers ${YQ_PCH_HEADERS})
    target_precompile_headers(yq_test_pch PRIVATE ${headers})
  endif()
  target_precompile_headers(${target} REUSE_FROM yq_test_pch)
  _yq_pch_flags(${target})
endfunction()

function(yq_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>
    $<$<COMPILE_LANGUAGE:C>:-Wall>)
  if(YQ_WERROR)
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Werror>)
    # g++ 12's object-size checks misfire after -O3 inlining of the standard library
    # (ranges of 2^63 bytes on string and vector copies, members of moved temporaries seen
    # as uninitialised): still shown, not fatal there.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CONFIG:Release>>:-Wno-error=stringop-overflow -Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overread -Wno-error=maybe-uninitialized>)
    endif()
  endif()
  if(YQ_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=${YQ_SANITIZE} -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=${YQ_SANITIZE})
    # The sanitizers' checks give g++ 12's flow warnings the same false alarms as
    # Release does (std::regex's function members seen as uninitialised): shown, not fatal.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
      target_compile_options(${target} PRIVATE
        $<$<COMPILE_LANGUAGE:CXX>:-Wno-error=stringop-overflow -Wno-error=array-bounds -Wno-error=restrict -Wno-error=stringop-overread -Wno-error=maybe-uninitialized>)
    endif()
  endif()
endfunction()

# In the CI build type the tests' and benchmarks' own code is compiled without
# optimisation: that takes about a quarter off their compile time (most of CI's cold
# build), while the libraries they check keep the tree's level, so what runs is the
# code as built. The tests' precompiled header is compiled the same way.
function(_yq_unoptimised_in_ci target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:CI>:-O0>)
endfunction()

# The build switches (YQ_CLIENT, YQ_SERVER) reach only the sources that include
# Studio/App/BuildSwitches.h, the one header that reads them: a client build and a
# build with both switches then share every other object, and ccache compiles the
# second tree's few differing files only.
function(_yq_switch_sources)
  if(YQ_CLIENT)
    set(c 1)
  else()
    set(c 0)
  endif()
  if(YQ_SERVER)
    set(s 1)
  else()
    set(s 0)
  endif()
  foreach(f IN LISTS ARGN)
    file(STRINGS ${f} hit REGEX "^#include \"Studio/App/BuildSwitches\\.h\"" LIMIT_COUNT 1)
    get_property(defs SOURCE ${f} PROPERTY COMPILE_DEFINITIONS)
    if(hit AND NOT "YQ_CLIENT=${c}" IN_LIST defs)
      set_property(SOURCE ${f} APPEND PROPERTY COMPILE_DEFINITIONS YQ_CLIENT=${c} YQ_SERVER=${s})
    endif()
  endforeach()
endfunction()

function(_yq_binary_dir_source f)
  get_property(defs SOURCE ${f} PROPERTY COMPILE_DEFINITIONS)
  if(NOT "YQ_TEST_BINARY_DIR=\"${CMAKE_BINARY_DIR}\"" IN_LIST defs)
    set_property(SOURCE ${f} APPEND PROPERTY COMPILE_DEFINITIONS YQ_TEST_BINARY_DIR="${CMAKE_BINARY_DIR}")
  endif()
endfunction()

# Names the program under test (YQ_TEST_PROGRAM) and the tree (YQ_TEST_BINARY_DIR) to
# the test sources that start it, and to no other, for the same reason.
function(yq_test_program_sources)
  # Source properties belong to the folder that sets them: a shared source used from
  # another test folder gets the switches there too.
  _yq_switch_sources(${ARGN})
  foreach(f IN LISTS ARGN)
    set_property(SOURCE ${f} APPEND PROPERTY COMPILE_DEFINITIONS YQ_TEST_PROGRAM="${YQ_PROGRAM}")
    _yq_binary_dir_source(${f})
  endforeach()
endfunction()

# The libraries' sources in units of up to ten of one folder (CMake's unity build):
# sources of one folder share most of their headers, and parsing and instantiating
# them once a unit instead of once a source takes about half the cold build away.
# On by default in the CI build type only, so Release trees (benchmarks) and
# sanitizer trees keep one object a source. A source stands alone when it defines
# macros, opens a namespace with `using` at file scope or reads the build switches:
# those would reach the sources after it in a unit (the fuzz build's rule).
if(CMAKE_BUILD_TYPE STREQUAL "CI")
  set(_yq_unity_default ON)
else()
  set(_yq_unity_default OFF)
endif()
option(YQ_UNITY "Compile the libraries' sources in units of one folder" ${_yq_unity_default})

function(_yq_unity_sources target)
  if(NOT YQ_UNITY)
    return()
  endif()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH UNITY_BUILD_BATCH_SIZE 10)
  # A type of a source's anonymous namespace used in a type of the same source is
  # warned about once the source is no longer the unit's main file.
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  foreach(f IN LISTS ARGN)
    file(STRINGS ${f} hit REGEX "^(#[ \t]*define[ \t]|using namespace[ \t]|#include \"Studio/App/BuildSwitches\\.h\")" LIMIT_COUNT 1)
    if(hit)
      set_property(SOURCE ${f} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

function(yq_add_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(rx IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${rx}")
  endforeach()
  add_library(${name} STATIC ${srcs})
  _yq_unity_sources(${name} ${srcs})
  # Checked against the floors of cmake/YQLevels.cmake once all are declared.
  set_property(GLOBAL APPEND PROPERTY YQ_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ${A_DEPS} Threads::Threads)
  _yq_switch_sources(${srcs})
  yq_warnings(${name})
  if(YQ_SANITIZE)
    target_link_options(${name} INTERFACE -fsanitize=${YQ_SANITIZE})
  endif()
endfunction()

function(_yq_test_binary name srcs libs labels srcdir)
  add_executable(${name} ${srcs})
  _yq_switch_sources(${srcs})
  target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  # The data and source folders reach the tests through one generated unit per binary
  # (tests/support/TestPaths.h says why), never through the sources' command lines.
  set(paths ${CMAKE_BINARY_DIR}/test_paths/${name}.cpp)
  file(CONFIGURE OUTPUT ${paths} CONTENT
"// Generated by cmake/YQModules.cmake: this test binary's absolute paths.
namespace yq_test {
const char* DataDir() { return \"${CMAKE_SOURCE_DIR}/Data\"; }
const char* SourceDir() { return \"${srcdir}\"; }
} // namespace yq_test
")
  target_sources(${name} PRIVATE ${paths})
  if(NOT YQ_PCH)
    target_compile_options(${name} PRIVATE -include ${CMAKE_SOURCE_DIR}/tests/support/TestPaths.h)
  endif()
  # The tree's own folder differs between trees: only the sources that use it (or
  # whose folder's headers do) get it, so the other test objects are shared too.
  set(headerUses FALSE)
  file(GLOB hdrs ${srcdir}/*.h)
  foreach(h IN LISTS hdrs)
    file(STRINGS ${h} hit REGEX "YQ_TEST_BINARY_DIR" LIMIT_COUNT 1)
    if(hit)
      set(headerUses TRUE)
    endif()
  endforeach()
  foreach(f IN LISTS srcs)
    file(STRINGS ${f} hit REGEX "YQ_TEST_BINARY_DIR" LIMIT_COUNT 1)
    if(hit OR headerUses)
      _yq_binary_dir_source(${f})
    endif()
  endforeach()
  yq_warnings(${name})
  _yq_unoptimised_in_ci(${name})
  _yq_test_pch(${name})
  if(NOT labels)
    set(labels unit)
  endif()
  # Discovered at run time: one CTest entry per test, all from one binary.
  # Tests that need a display find one because the test command runs under xvfb-run.
  gtest_discover_tests(${name}
    NO_PRETTY_VALUES
    PROPERTIES LABELS "${labels}" TIMEOUT 300
    DISCOVERY_TIMEOUT 60)
endfunction()

function(yq_add_tests name)
  cmake_parse_arguments(A "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  _yq_test_binary(${name} "${srcs}" "${A_LIBS}" "${A_LABELS}" ${CMAKE_CURRENT_SOURCE_DIR})
endfunction()

#   yq_add_test_tree(<prefix> LIBS <targets...> [LABELS <labels...>])
#     One test binary per folder below the current one that holds .cpp files
#     directly: tests/Core/File -> Core_File_tests, tests/Core -> Core_tests.
#     Keeps an unrelated area's test from blocking another area's binary.
function(yq_add_test_tree prefix)
  cmake_parse_arguments(A "" "" "LIBS;LABELS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(dirs "")
  foreach(f IN LISTS all)
    get_filename_component(d ${f} DIRECTORY)
    list(APPEND dirs ${d})
  endforeach()
  list(REMOVE_DUPLICATES dirs)
  foreach(d IN LISTS dirs)
    file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${d})
    if(rel STREQUAL "")
      set(name ${prefix}_tests)
    else()
      string(REPLACE "/" "_" rel_ ${rel})
      set(name ${prefix}_${rel_}_tests)
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${d}/*.cpp)
    # A LABELS file in a test folder names its binary's labels (for example "gl"
    # for tests that need a GL display).
    set(labels "${A_LABELS}")
    if(EXISTS ${d}/LABELS)
      file(STRINGS ${d}/LABELS labels)
    endif()
    _yq_test_binary(${name} "${srcs}" "${A_LIBS}" "${labels}" ${d})
  endforeach()
endfunction()
