# Read by cpack before it packs: the Debian package's dependencies come from dpkg-shlibdeps, and
# without it CPack would quietly make a package that depends on nothing.
if(CPACK_GENERATOR STREQUAL "DEB")
  find_program(TALVEN_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(NOT TALVEN_DPKG_SHLIBDEPS)
    message(FATAL_ERROR "dpkg-shlibdeps not found: apt-get install dpkg-dev")
  endif()
endif()
