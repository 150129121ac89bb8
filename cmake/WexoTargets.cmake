# Shared compile settings for every target of the project.
set(WEXO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

# Debug information: the optimised build (RelWithDebInfo: `make build`, `make test`, `make bench`)
# carries line tables only (-g1): backtraces and sanitizer reports still name functions, files and
# lines, at a fraction of the compile time and size of full debug information, most of which would
# describe Boost's and the standard library's templates. Debug builds (`make sanitize`) keep it all.
set(WEXO_OPTIMISED_DEBUG_INFO $<$<CONFIG:RelWithDebInfo>:-g1>)

# Debug sections are written zlib-compressed, in objects, archives and programs alike: mangled
# template names make up most of them and shrink about tenfold, which keeps a build folder of every
# target (tests and benchmarks included) within a small machine's disk. gdb, addr2line and the
# sanitizers' symbolizer read them as they are.
set(WEXO_COMPRESSED_DEBUG_INFO -gz)

# In a unity build every source is an included file to the compiler, so g++ takes a coroutine frame
# or lambda of one file holding a type of that file's anonymous namespace for a header's type that
# could break the one-definition rule, and warns (-Wsubobject-linkage). Within one source it cannot.
if(WEXO_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND WEXO_WARNINGS -Wno-subobject-linkage)
endif()

# g++ 12 warns that a moved std::variant alternative "may be used uninitialized" although each of
# its members has an initializer: its known false positives on variant moves, raised inside
# libstdc++'s headers where they are inlined into ours (Result, the invocation and trace events).
# clang++, which builds the same code, still checks for uninitialized uses.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND WEXO_WARNINGS -Wno-maybe-uninitialized)
endif()

# gold links the test and benchmark programs (each pulls in most of the libraries, debug sections
# compressed) in about half the time of the default linker; it comes with binutils. The fuzz build
# keeps the default: gold warns about every local symbol of clang's AddressSanitizer runtime.
if(NOT WEXO_FUZZ)
  set(WEXO_LINKER -fuse-ld=gold)
endif()

function(wexo_target_defaults target)
  target_compile_options(${target} PRIVATE ${WEXO_WARNINGS} ${WEXO_OPTIMISED_DEBUG_INFO} ${WEXO_COMPRESSED_DEBUG_INFO})
  target_link_options(${target} PRIVATE ${WEXO_COMPRESSED_DEBUG_INFO} ${WEXO_LINKER})
  target_compile_features(${target} PUBLIC cxx_std_20)
  if(WEXO_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
  if(WEXO_FUZZ)
    # Coverage for libFuzzer everywhere; only the fuzz programs link its driver (-fsanitize=fuzzer).
    # clang 14 cannot emit UBSan's function-type check next to coverage ("Cannot represent a
    # difference across sections"), so that one check is left out.
    target_compile_options(${target} PRIVATE
      -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize=function
      -fno-omit-frame-pointer -fno-sanitize-recover=all)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  endif()
endfunction()

# The heavy headers most translation units pull in, precompiled once for every library (wexo_common
# makes it) and once for every test program (wexo_test_pch, tests/CMakeLists.txt, makes it); the
# others reuse those. A precompiled header only serves compiles with the same flags, hence two:
# libraries are -fPIC, programs -fPIE, and test code is built at -O1. wexo_cli and its tests have
# their own (ncurses' feature macros).
set(WEXO_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional>
  <string> <string_view> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>)
set(WEXO_LIBRARY_PCH_OWNER wexo_common)
set(WEXO_TEST_PCH_OWNER wexo_test_pch)
# The test programs linking wexo_cli share the header wexo_cli_tests makes.
set(WEXO_CLI_TEST_PCH_OWNER wexo_cli_tests)

function(wexo_library_pch target)
  if(target STREQUAL WEXO_LIBRARY_PCH_OWNER)
    target_precompile_headers(${target} PRIVATE ${WEXO_PCH_HEADERS})
  else()
    target_precompile_headers(${target} REUSE_FROM ${WEXO_LIBRARY_PCH_OWNER})
  endif()
endfunction()

# Test code (suites, their support library, the fuzz replay program) compiles for speed: -O1 with
# line tables. The libraries it tests keep the optimised build that `make bench` measures.
function(wexo_test_code_defaults target)
  wexo_target_defaults(${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo>:-O1>)
endfunction()

# `own`: the target's flags differ from the shared header's (see cli/CMakeLists.txt), so it
# precompiles its own.
function(wexo_test_program_pch target)
  if(target STREQUAL WEXO_TEST_PCH_OWNER OR (ARGC GREATER 1 AND ARGV1 STREQUAL "own"))
    target_precompile_headers(${target} PRIVATE ${WEXO_PCH_HEADERS} <gtest/gtest.h>)
  else()
    target_precompile_headers(${target} REUSE_FROM ${WEXO_TEST_PCH_OWNER})
  endif()
endfunction()

# A library built from every source file below its folder (tests and benchmarks live elsewhere),
# but those of the subfolders named after EXCLUDE (built as their own object libraries).
function(wexo_library target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(folder IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # Library files are lighter than test files: larger batches still stay well under a minute each.
  set_target_properties(${target} PROPERTIES UNITY_BUILD_BATCH_SIZE 16)
  wexo_target_defaults(${target})
  wexo_library_pch(${target})
endfunction()

# One GoogleTest program per folder of tests/, built from every *_test.cpp below it but those of the
# subfolders named after EXCLUDE (programs of their own).
function(wexo_test_suite target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "EXCLUDE")
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(folder IN LISTS arg_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
  endforeach()
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  wexo_test_code_defaults(${target})
  target_link_libraries(${target} PRIVATE ${arg_UNPARSED_ARGUMENTS} wexo_test_support GTest::gtest GTest::gmock
                        GTest::gtest_main)
  if(NOT "wexo_cli" IN_LIST arg_UNPARSED_ARGUMENTS)
    wexo_test_program_pch(${target})
  elseif(target STREQUAL WEXO_CLI_TEST_PCH_OWNER)
    wexo_test_program_pch(${target} own)
  else()
    target_precompile_headers(${target} REUSE_FROM ${WEXO_CLI_TEST_PCH_OWNER})
  endif()
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
