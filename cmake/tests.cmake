# The unit and end-to-end tests' setup: GoogleTest, the emulator of a cross build, registration.
set(KIT_PROGRAM_RUNNER "" CACHE STRING
    "Words run before each of the kit's programs that the end-to-end tests start (a list)")
set(kit_tests_module_dir ${CMAKE_CURRENT_LIST_DIR})

# GoogleTest for the build's target, and the emulator that runs a cross build's tests.
macro(kit_set_up_tests)
  if(CMAKE_CROSSCOMPILING)
    # The host's GoogleTest libraries cannot link into the target's programs: build Debian's
    # GoogleTest sources with the cross compiler, under the names that find_package gives.
    set(KIT_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
    set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    add_subdirectory(${KIT_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest
                     EXCLUDE_FROM_ALL SYSTEM)
    # Its own code is not ours to hold to our warning rules.
    set_target_properties(gtest gtest_main PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
    if(NOT TARGET GTest::gtest)
      add_library(GTest::gtest ALIAS gtest)
      add_library(GTest::gtest_main ALIAS gtest_main)
    endif()
  else()
    find_package(GTest REQUIRED)
  endif()
  include(GoogleTest)
  if(CMAKE_CROSSCOMPILING AND WIN32 AND KIT_WINE)
    include(${kit_tests_module_dir}/wine-tests.cmake)
  elseif(CMAKE_CROSSCOMPILING AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
    message(FATAL_ERROR "The tests of a cross build run through an emulator (wine for Windows); "
                        "install it or configure with -D BUILD_TESTING=OFF.")
  endif()
endmacro()

# Registers a GoogleTest program's tests with CTest, labelled with the program's name so that a
# test preset can run one program alone. Under wine every test needs the shared wine server, and
# a test program's start is slow, so discovery gets more time there.
function(kit_discover_tests target)
  if(KIT_WINE_FIXTURE)
    add_dependencies(${target} kit_wineprefix)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 300
                         PROPERTIES LABELS ${target} FIXTURES_REQUIRED ${KIT_WINE_FIXTURE})
  elseif(KIT_DOS_TESTS AND target MATCHES "_e2e$|^dos_")
    # The dos build runs the tests of the DOS programs alone: the others are the host build's.
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS dos)
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS ${target})
  endif()
endfunction()

# An end-to-end test program: <name> from <source>, with the test helpers, runs the kit's
# <program> found at <path> (this build's program, or the DOS build's), which it knows as the
# string <PROGRAM>_PROGRAM; built after the program, its tests registered.
function(kit_add_e2e name source program path)
  string(TOUPPER "${program}_PROGRAM" define)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE kit_testing GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${define}="${path}")
  add_dependencies(${name} ${program})
  kit_discover_tests(${name})
endfunction()
