# Shared build settings: dependencies, sanitizers, warnings, test programs.
include_guard(GLOBAL)

set(SKYLOOM_SANITIZE "" CACHE STRING "Sanitizers for the native build (address,undefined or thread)")
if(SKYLOOM_SANITIZE)
  add_compile_options(-fsanitize=${SKYLOOM_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${SKYLOOM_SANITIZE})
endif()
if(SKYLOOM_SANITIZE MATCHES "thread")
  # ThreadSanitizer cannot model Asio's stand-alone fences (g++ warns with -Wtsan); without them
  # it sees the mutexes and atomics that really order Asio's handlers.
  add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
endif()

if(NOT WIN32)
  # Thread-local storage of the loaded library in the static block, as on Windows: dynamic TLS
  # of a dlopen'ed library also trips LeakSanitizer's thread scan on this glibc.
  add_compile_options(-ftls-model=initial-exec)
endif()

if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wall -Wextra -Wno-missing-field-initializers)
endif()
# The presets that CI runs turn warnings into errors, so that none creeps back in.
option(SKYLOOM_WERROR "Treat compiler warnings as errors" OFF)
if(SKYLOOM_WERROR)
  add_compile_options(-Werror)
endif()

# Header-only packages. The mingw compiler must never see /usr/include, so it gets a folder of links
# to just these packages.
add_library(sky_deps INTERFACE)
target_compile_definitions(sky_deps INTERFACE FMT_HEADER_ONLY ASIO_STANDALONE ASIO_NO_DEPRECATED)
if(WIN32)
  set(SKY_HDR ${CMAKE_BINARY_DIR}/hdr)
  file(MAKE_DIRECTORY ${SKY_HDR})
  foreach(entry asio.hpp asio fmt tl)
    if(NOT EXISTS ${SKY_HDR}/${entry})
      file(CREATE_LINK /usr/include/${entry} ${SKY_HDR}/${entry} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(sky_deps SYSTEM INTERFACE ${SKY_HDR})
  target_compile_definitions(sky_deps INTERFACE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00
                                                 UNICODE _UNICODE)
  target_link_libraries(sky_deps INTERFACE ws2_32 mswsock)
  # The UI loads the DLL alone: the C++ and thread runtimes go inside it.
  add_link_options(-static -static-libgcc -static-libstdc++)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(sky_deps INTERFACE Threads::Threads ${CMAKE_DL_LIBS})
endif()

# GoogleTest: Debian's package natively, built from its sources for mingw.
if(SKYLOOM_BUILD_TESTS)
  enable_testing()
  include(GoogleTest)
  if(WIN32)
    set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
    set(SKY_GTEST gtest gmock)
    set(SKY_GTEST_MAIN gtest_main)
    find_program(SKY_WINE NAMES wine64 wine PATHS /usr/lib/wine REQUIRED)
    set(SKY_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  else()
    find_package(GTest REQUIRED)
    set(SKY_GTEST GTest::gtest GTest::gmock)
    set(SKY_GTEST_MAIN GTest::gtest_main)
  endif()
endif()

# sky_add_test(<name> SOURCES <files>... [LIBS <targets>...] [WINDOWS] [NO_MAIN]
#              [WINE_LAUNCHER <command>...])
# A GoogleTest program. Natively every case runs in its own process, because the runtime, the
# registries and the logger are process-wide. WINDOWS adds the program to the Windows suite, where
# it runs under wine as one process (started through WINE_LAUNCHER when given).
function(sky_add_test name)
  cmake_parse_arguments(T "WINDOWS;NO_MAIN" "" "SOURCES;LIBS;WINE_LAUNCHER" ${ARGN})
  if(NOT SKYLOOM_BUILD_TESTS)
    return()
  endif()
  if(WIN32 AND NOT T_WINDOWS)
    return()
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ${SKY_GTEST} sky_deps)
  if(NOT T_NO_MAIN)
    target_link_libraries(${name} PRIVATE ${SKY_GTEST_MAIN})
  endif()
  if(WIN32)
    add_test(NAME ${name} COMMAND ${T_WINE_LAUNCHER} ${SKY_WINE} $<TARGET_FILE:${name}>)
    set_tests_properties(${name} PROPERTIES
      ENVIRONMENT "WINEPREFIX=${SKY_WINEPREFIX};WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30)
  endif()
endfunction()

# sky_ship_stripped(<target>): a release DLL goes out stripped; its debug information stays beside
# it in <file>.debug, which the DLL names in a debug link (file name and checksum), so that
# debuggers find it.
function(sky_ship_stripped target)
  if(NOT WIN32 OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
    return()
  endif()
  if(NOT CMAKE_OBJCOPY OR NOT CMAKE_STRIP)
    message(FATAL_ERROR "objcopy and strip of the toolchain are needed to ship ${target}")
  endif()
  set(file $<TARGET_FILE_NAME:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_STRIP} --strip-all ${file}
    COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=${file}.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}; debug information in its .debug file"
    VERBATIM)
endfunction()
