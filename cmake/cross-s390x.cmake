# A build for IBM Z, 64-bit and big-endian (Debian's s390x); see cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TALVEN_CROSS_TRIPLE s390x-linux-gnu)
set(TALVEN_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
