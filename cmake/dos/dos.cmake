# The DOS runtime as a library, and kit_dos_executable: an ELF program made into an MZ .EXE.
set(KIT_DOS_DIR ${CMAKE_CURRENT_LIST_DIR})
separate_arguments(kit_dos_flags UNIX_COMMAND "${KIT_DOS_COMPILE_FLAGS}")
add_compile_options(${kit_dos_flags})
add_library(dos_runtime OBJECT ${KIT_DOS_DIR}/start.cpp ${KIT_DOS_DIR}/calls.cpp
                               ${KIT_DOS_DIR}/exec.cpp ${KIT_DOS_DIR}/memory.cpp
                               ${KIT_DOS_DIR}/runtime.cpp)
target_include_directories(dos_runtime PUBLIC ${KIT_DOS_DIR})
# The runtime's own string functions must not be turned back into calls of themselves.
target_compile_options(dos_runtime PRIVATE -fno-builtin -fno-tree-loop-distribute-patterns
)

# Links target as ELF (so that the linker sees every section and symbol) and copies its image,
# header included, to NAME.EXE beside it.
function(kit_dos_executable target name)
  target_link_libraries(${target} PRIVATE dos_runtime)
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${KIT_DOS_DIR}/dos.ld)
  add_custom_command(TARGET ${target} POST_BUILD
                     COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:${target}>
                             $<TARGET_FILE_DIR:${target}>/${name}.EXE
                     COMMENT "Making ${name}.EXE")
endfunction()

add_executable(dos_capture ${KIT_DOS_DIR}/capture.cpp)
kit_dos_executable(dos_capture CAPTURE)
