# The DOS program (with cmake/dos.cmake as the toolchain): the portable
# core and platform_dos.cpp with the runtime of src/dos/, linked by ld.lld
# with kestal.ld into one image, which mzexe.py turns into KESTAL.EXE.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(KESTAL_DOS_OBJCOPY NAMES llvm-objcopy llvm-objcopy-14 objcopy REQUIRED)
find_program(KESTAL_DOS_NM NAMES llvm-nm llvm-nm-14 nm REQUIRED)

set(KESTAL_DOS_STACK 8192 CACHE STRING "The DOS program's stack, in bytes")
set(dos_dir ${CMAKE_CURRENT_SOURCE_DIR}/cmake/dos)

# Small buffers where the whole data segment, heap and stack, is 64 KiB;
# no exceptions: running out of memory ends the run from the allocator.
set(dos_settings KESTAL_READ_CHUNK=512 KESTAL_COMPARE_CHUNK=256 KESTAL_CATCH_EXCEPTIONS=0
    KESTAL_DOS_STACK=${KESTAL_DOS_STACK} KESTAL_DOS_OUT_BUFFER=512)
# i386 code for 16-bit segments, no exceptions, no run-time type data, each
# function in a section of its own for --gc-sections; -Oz last, after the
# build type's level, and link-time optimisation: the code must fit 64 KiB.
set(dos_flags -m16 -march=i386 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-pic
    -fno-stack-protector -fno-asynchronous-unwind-tables -fno-unwind-tables
    -ffunction-sections -fdata-sections -Oz -flto)
target_compile_options(kestal_core PUBLIC -include ${dos_dir}/prelude.h ${dos_flags})
target_compile_definitions(kestal_core PUBLIC ${dos_settings})
target_sources(kestal_core PRIVATE src/dos/format.cpp src/dos/heap.cpp src/dos/runtime.cpp
                                   src/dos/start.cpp)
# The runtime's own memory functions must not become calls to themselves.
set_source_files_properties(src/dos/runtime.cpp PROPERTIES COMPILE_OPTIONS "-ffreestanding;-fno-builtin;-fno-lto")

add_executable(kestal src/kestal.cpp)
target_link_libraries(kestal PRIVATE kestal_core)
set_target_properties(kestal PROPERTIES OUTPUT_NAME kestal.elf SUFFIX "")
target_link_options(kestal PRIVATE ${dos_flags} -fuse-ld=lld -nostdlib -static -Wl,-T,${dos_dir}/kestal.ld -Wl,--gc-sections
                    -Wl,--no-check-sections -Wl,-Map,${CMAKE_CURRENT_BINARY_DIR}/kestal.map)
set_property(TARGET kestal APPEND PROPERTY LINK_DEPENDS ${dos_dir}/kestal.ld)

set(dos_exe ${CMAKE_CURRENT_BINARY_DIR}/KESTAL.EXE)
add_custom_command(
  OUTPUT ${dos_exe}
  COMMAND ${KESTAL_DOS_OBJCOPY} -O binary $<TARGET_FILE:kestal> ${CMAKE_CURRENT_BINARY_DIR}/kestal.img
  COMMAND ${Python3_EXECUTABLE} ${dos_dir}/mzexe.py ${KESTAL_DOS_NM} $<TARGET_FILE:kestal>
          ${CMAKE_CURRENT_BINARY_DIR}/kestal.img ${dos_exe} ${KESTAL_DOS_STACK} 16384
  DEPENDS kestal ${dos_dir}/mzexe.py
  VERBATIM)
add_custom_target(kestal_exe ALL DEPENDS ${dos_exe})

# KESTAL.ZIP, the package a DOS user expects (FreeDOS's layout; see
# package.py), with the manual rendered as text by mandoc.
find_program(KESTAL_DOS_MANDOC mandoc)
set(dos_zip ${CMAKE_CURRENT_BINARY_DIR}/KESTAL.ZIP)
if(KESTAL_DOS_MANDOC)
  add_custom_command(
    OUTPUT ${dos_zip}
    COMMAND ${Python3_EXECUTABLE} ${dos_dir}/package.py ${KESTAL_VERSION}
            ${CMAKE_CURRENT_SOURCE_DIR} ${dos_exe} ${KESTAL_DOS_MANDOC} ${dos_zip}
    DEPENDS ${dos_exe} ${dos_dir}/package.py ${dos_dir}/KESTAL.FIL
            ${CMAKE_CURRENT_SOURCE_DIR}/docs/kestal.1 ${CMAKE_CURRENT_SOURCE_DIR}/docs/DOS.md
            ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE
    COMMENT "Making KESTAL.ZIP"
    VERBATIM)
  add_custom_target(dos_zip ALL DEPENDS ${dos_zip})
  # After KESTAL.EXE's own target, so that its rule never runs twice at once.
  add_dependencies(dos_zip kestal_exe)
else()
  add_custom_target(dos_zip
    COMMAND ${CMAKE_COMMAND} -E echo "KESTAL.ZIP needs mandoc (Debian package mandoc) for its manual"
    COMMAND ${CMAKE_COMMAND} -E false)
  message(STATUS "KESTAL.ZIP: mandoc not found, the package is not made")
endif()
