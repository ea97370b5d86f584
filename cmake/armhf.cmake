# Debian's armhf cross toolchain; libraries come from the multiarch :armhf packages.
set(TARNVIK_TRIPLET arm-linux-gnueabihf)
set(TARNVIK_EMULATOR_NAME qemu-arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
