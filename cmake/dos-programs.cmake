# The DOS programs, a sub-build of their own: PATCHER.EXE and DEBRIEF.EXE over the DOS
# platform, PROBE.EXE and XMSFREE.EXE that the DOS tests run, CAPTURE.EXE of the emulator runner
# and the DOS kit's archive, all built with the DOS toolchain (cmake/dos-i386.cmake). That
# toolchain cannot build GoogleTest, so the programs' tests belong to a host build that makes
# this one inside it (KIT_DOS_TESTS).

# The sub-build's own content, when this build is made with the DOS toolchain (KIT_DOS).
macro(kit_dos_programs)
  kit_use_warnings()
  add_subdirectory(platform)
  add_subdirectory(testing/dos)
  add_subdirectory(debrief)
  add_subdirectory(patcher)
  add_subdirectory(packaging/dos)
  # READER.EXE, what the DOS benchmark (bench/dos_bench.sh) times PATCHER.EXE against.
  add_subdirectory(bench)
endmacro()

# In a host build: the sub-build in dos-programs/ (KIT_DOS_PROGRAMS), made before the tests;
# every program run of an end-to-end test boots the emulator through the runner; and the tests
# of the runner and of the DOS kit's batch file, README.TXT and its text checks.
macro(kit_add_dos_programs)
  include(ExternalProject)
  set(KIT_DOS_PROGRAMS ${CMAKE_BINARY_DIR}/dos-programs)
  ExternalProject_Add(dos_programs
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${KIT_DOS_PROGRAMS}
    CMAKE_CACHE_ARGS -DCMAKE_TOOLCHAIN_FILE:FILEPATH=${PROJECT_SOURCE_DIR}/cmake/dos-i386.cmake
                     -DCMAKE_BUILD_TYPE:STRING=MinSizeRel
                     -DCMAKE_COMPILE_WARNING_AS_ERROR:BOOL=${CMAKE_COMPILE_WARNING_AS_ERROR}
                     -DKIT_WARNINGS:STRING=${KIT_WARNINGS}
    BUILD_ALWAYS ON
    INSTALL_COMMAND "")
  set(kit_dos_runner ${PROJECT_SOURCE_DIR}/testing/dos/dosrun.sh
                     ${KIT_DOS_PROGRAMS}/testing/dos/CAPTURE.EXE)
  set(KIT_PROGRAM_RUNNER ${kit_dos_runner})

  if(BUILD_TESTING)
    # The example game patched and debriefed from the DOS kit's batch file, which tells the
    # programs' exit statuses apart with IF ERRORLEVEL.
    add_test(NAME dos_example_batch
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/dos/check_example.sh ${kit_dos_runner}
                     ${KIT_DOS_PROGRAMS}/EXAMPLE.BAT ${KIT_DOS_PROGRAMS}/patcher/PATCHER.EXE
                     ${KIT_DOS_PROGRAMS}/debrief/DEBRIEF.EXE ${PROJECT_SOURCE_DIR}/example/game
                     ${PROJECT_SOURCE_DIR}/packaging/example_report.txt)
    # The runner's own faults: a failed emulator start, a hang, a tail DOS cannot take.
    add_test(NAME dos_runner_faults
             COMMAND ${PROJECT_SOURCE_DIR}/testing/dos/dosrun_test.sh ${kit_dos_runner}
                     ${KIT_DOS_PROGRAMS}/debrief/DEBRIEF.EXE)
    # README.TXT's example session, typed into a batch file as it stands, in the emulator.
    add_test(NAME dos_readme_session
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/dos/check_readme_session.sh ${kit_dos_runner}
                     ${KIT_DOS_PROGRAMS}/README.TXT ${KIT_DOS_PROGRAMS}/patcher/PATCHER.EXE
                     ${KIT_DOS_PROGRAMS}/debrief/DEBRIEF.EXE ${PROJECT_SOURCE_DIR}/example/game)
    # The kit's DOS text files as a DOS screen shows them, and the check itself on a breach of
    # each of its rules.
    add_test(NAME dos_kit_text
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/dos/check_text.sh
                     ${KIT_DOS_PROGRAMS}/EXAMPLE.BAT --readme ${KIT_DOS_PROGRAMS}/README.TXT)
    add_test(NAME dos_text_check_rules
             COMMAND ${PROJECT_SOURCE_DIR}/packaging/dos/check_text_test.sh
                     ${PROJECT_SOURCE_DIR}/packaging/dos/check_text.sh)
    set_tests_properties(dos_example_batch dos_runner_faults dos_readme_session dos_kit_text
                         dos_text_check_rules PROPERTIES TIMEOUT 300 LABELS dos)
  endif()
endmacro()
