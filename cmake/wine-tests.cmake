# Running the Windows build's tests under wine: the build's own prefix, one shared wine server.
set(KIT_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(kit_wine_environment WINEPREFIX=${KIT_WINEPREFIX} WINEDEBUG=-all KIT_WINE=${KIT_WINE}
    KIT_WINESERVER=${KIT_WINESERVER})

# Every run of a test program, at build time (test discovery) and under CTest, sees the same
# prefix, whatever the caller's environment; a run that wine failed to start is started again.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${PROJECT_SOURCE_DIR}/testing/wine/retry-silent-start.sh
    env WINEPREFIX=${KIT_WINEPREFIX} WINEDEBUG=-all ${KIT_WINE})

set(kit_wine_script ${PROJECT_SOURCE_DIR}/testing/wine/wine-prefix.sh)

# Discovery runs the test programs right after they link, several at once: the prefix must
# exist by then, made once, or the parallel first runs would race to create it.
add_custom_command(
  OUTPUT ${KIT_WINEPREFIX}/system.reg
  COMMAND env ${kit_wine_environment} sh ${kit_wine_script} init
  DEPENDS ${kit_wine_script}
  COMMENT "Creating the wine prefix for the tests"
  VERBATIM)
add_custom_target(kit_wineprefix DEPENDS ${KIT_WINEPREFIX}/system.reg)

add_test(NAME wine_server_start COMMAND sh ${kit_wine_script} start)
add_test(NAME wine_server_stop COMMAND sh ${kit_wine_script} stop)
set_tests_properties(wine_server_start PROPERTIES FIXTURES_SETUP wine)
set_tests_properties(wine_server_stop PROPERTIES FIXTURES_CLEANUP wine)
set_tests_properties(wine_server_start wine_server_stop PROPERTIES
                     ENVIRONMENT "${kit_wine_environment}" TIMEOUT 300)
set(KIT_WINE_FIXTURE wine)
