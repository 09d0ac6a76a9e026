# What the toolchain files cross-<arch>.cmake share: a build for another processor on a Debian
# machine, with Debian's cross compiler for TALVEN_CROSS_TRIPLE, the target's libraries where
# multiarch puts them (apt-get install libpng-dev:<arch> ...), and qemu-user (TALVEN_CROSS_QEMU)
# to run the tests and every program they start. Without qemu the build works all the same;
# only its tests need it.
#
#   cmake -S . -B build-arm64 --toolchain cmake/cross-arm64.cmake -DTALVEN_ARTC=<native>/tools/artc
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_CXX_COMPILER ${TALVEN_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${TALVEN_CROSS_TRIPLE})
# The target's own pkg-config: the .pc files of the target's multiarch folder.
set(PKG_CONFIG_EXECUTABLE ${TALVEN_CROSS_TRIPLE}-pkg-config CACHE FILEPATH "pkg-config for the target")
# Programs (qemu, ansilove, man...) are this machine's; libraries and headers the target's.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# An emulator given on the command line (-DCMAKE_CROSSCOMPILING_EMULATOR="qemu-s390x;-L;DIR")
# is kept.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TALVEN_QEMU ${TALVEN_CROSS_QEMU})
  if(TALVEN_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TALVEN_QEMU})
  endif()
endif()
