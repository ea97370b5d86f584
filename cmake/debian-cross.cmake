# Shared part of the cross toolchain files: a Debian cross compiler for TARNVIK_TRIPLET and
# the multiarch libraries under /usr/lib/<triplet>, run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${TARNVIK_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${TARNVIK_TRIPLET}-g++)
# The ABI notes about GCC 7.1's parameter passing concern code mixed across compiler versions,
# which a build made by one compiler never has.
set(CMAKE_CXX_FLAGS_INIT "-Wno-psabi")

# Multiarch keeps the target's libraries in the host's tree, so the root stays "/"; find_*
# looks for programs on the host and for headers, libraries and packages of the target.
set(CMAKE_LIBRARY_ARCHITECTURE ${TARNVIK_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${TARNVIK_TRIPLET}/pkgconfig:/usr/share/pkgconfig)

# No -L: the programs load /lib/<loader> and the multiarch libraries as on the device. With
# -L pointing at the cross toolchain's own sysroot every program that started a thread crashed.
find_program(TARNVIK_EMULATOR ${TARNVIK_EMULATOR_NAME} REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${TARNVIK_EMULATOR})
