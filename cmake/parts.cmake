# What to do when a part of the build cannot be found. A user's build leaves the part out and says
# so; a build configured with TALVEN_REQUIRE_ALL=ON (the project's own test builds) stops, naming
# the Debian package to install, so that no test is quietly lost.
#
#   talven_part_missing(WHAT PACKAGES LEFT_OUT)
#     WHAT      what was not found ("libvterm")
#     PACKAGES  the Debian packages that bring it ("libvterm-dev")
#     LEFT_OUT  what a user's build goes without ("the terminal's render tests are not built")
function(talven_part_missing what packages left_out)
  if(TALVEN_REQUIRE_ALL)
    message(FATAL_ERROR
      "${what} not found, and this build needs it (TALVEN_REQUIRE_ALL is on): ${left_out} otherwise.\n"
      "Install it with: apt-get install ${packages}\n"
      "(`make test` and tools/setup.sh install everything the tests need.)")
  else()
    message(STATUS "${what} not found: ${left_out} (apt-get install ${packages})")
  endif()
endfunction()

# Whether clang can build and link a libFuzzer target with the sanitizers it uses; the runtimes
# come in a package of their own (libclang-rt-N-dev), without which linking fails on `main`.
function(talven_check_fuzzer result)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer,address,undefined")
  set(CMAKE_REQUIRED_LINK_OPTIONS "-fsanitize=fuzzer,address,undefined")
  set(CMAKE_REQUIRED_QUIET ON)
  check_cxx_source_compiles([[
    #include <cstddef>
    #include <cstdint>
    extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t*, std::size_t) { return 0; }
  ]] TALVEN_FUZZER_LINKS)
  set(${result} ${TALVEN_FUZZER_LINKS} PARENT_SCOPE)
  if(NOT TALVEN_FUZZER_LINKS)
    unset(TALVEN_FUZZER_LINKS CACHE)  # tried again on the next configure, once it is installed
  endif()
endfunction()

# A library found through pkg-config, as the imported target PkgConfig::<PREFIX>; when it is not
# there, talven_part_missing, and RESULT is false.
#   talven_find_pkg(RESULT PREFIX "MODULES" WHAT PACKAGES LEFT_OUT)
function(talven_find_pkg result prefix modules what packages left_out)
  find_package(PkgConfig QUIET)
  if(PkgConfig_FOUND AND NOT TARGET PkgConfig::${prefix})
    pkg_check_modules(${prefix} QUIET IMPORTED_TARGET GLOBAL ${modules})
  endif()
  if(TARGET PkgConfig::${prefix})
    set(${result} TRUE PARENT_SCOPE)
  else()
    talven_part_missing("${what}" "${packages}" "${left_out}")
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()
