# Shared compile settings for every target of the project.
set(WEXO_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)

function(wexo_target_defaults target)
  target_compile_options(${target} PRIVATE ${WEXO_WARNINGS})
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

# The heavy headers most translation units pull in; each target gets its own precompiled copy.
set(WEXO_PCH_HEADERS
  <algorithm> <chrono> <cstdint> <functional> <map> <memory> <optional>
  <string> <string_view> <utility> <variant> <vector>
  <fmt/format.h> <nlohmann/json.hpp>
  <boost/asio/awaitable.hpp> <boost/asio/co_spawn.hpp> <boost/asio/io_context.hpp>
  <boost/asio/steady_timer.hpp> <boost/asio/use_awaitable.hpp>)

# A library built from every source file below its folder (tests and benchmarks live elsewhere).
function(wexo_library target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  wexo_target_defaults(${target})
  target_precompile_headers(${target} PRIVATE ${WEXO_PCH_HEADERS})
endfunction()

# One GoogleTest program per folder of tests/, built from every *_test.cpp in it.
function(wexo_test_suite target)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${target} ${sources})
  wexo_target_defaults(${target})
  target_link_libraries(${target} PRIVATE ${ARGN} wexo_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_precompile_headers(${target} PRIVATE ${WEXO_PCH_HEADERS} <gtest/gtest.h>)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()
