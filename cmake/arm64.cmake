# Debian's arm64 cross toolchain; libraries come from the multiarch :arm64 packages.
set(TARNVIK_TRIPLET aarch64-linux-gnu)
set(TARNVIK_EMULATOR_NAME qemu-aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
