# A build for 32-bit x86 (Debian's i386); see cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TALVEN_CROSS_TRIPLE i686-linux-gnu)
set(TALVEN_CROSS_QEMU qemu-i386)
include(${CMAKE_CURRENT_LIST_DIR}/cross.cmake)
