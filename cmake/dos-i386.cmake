# Toolchain for the DOS programs: the machine's g++ making 386 real-mode code (-m16), with no
# C or C++ library; the runtime in platform/dos takes their place.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KIT_DOS ON)

# The flags that make the target, set here alone. -march=i386 keeps SSE out (-m16 alone still
# defines __SSE2__); string instructions are left to the runtime's, since the compiler's inline
# ones address through 16-bit SI and DI. As the compiler's own arguments they are on every
# compile and link, the compiler checks included, and a CMAKE_CXX_FLAGS given on the command
# line comes on top of them instead of replacing them.
set(CMAKE_CXX_COMPILER
    g++ -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pie
    -fno-asynchronous-unwind-tables -fno-threadsafe-statics -fno-stack-protector
    -mstringop-strategy=libcall -ffunction-sections -fdata-sections)
# The program must fit one segment: its builds are MinSizeRel, whose -Os is CMake's own.
set(CMAKE_EXE_LINKER_FLAGS_INIT
    "-nostdlib -static -no-pie -Wl,-m,elf_i386 -Wl,--gc-sections -Wl,--build-id=none \
-Wl,--no-warn-rwx-segments")
# Nothing links without the runtime, so the compiler checks stop at a library.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_EXECUTABLE_SUFFIX .elf)
