# A build for 64-bit ARM (Debian's arm64: a Raspberry Pi 3 or later, a server); see cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(TALVEN_CROSS_TRIPLE aarch64-linux-gnu)
set(TALVEN_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
