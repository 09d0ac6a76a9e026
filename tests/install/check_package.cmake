# Builds the Debian packages of the source tree as `make package` does (tools/package.sh: the
# source package and the binary packages, by dpkg-buildpackage in a copy of the tree) and reads
# them back: each binary package's name, version, section and files (owned by root, programs
# executable and nothing else, the man pages compressed), dependencies on runtime libraries
# only (talven on nothing graphical), the maintainer scripts (only talven-serve's, which start
# and enable nothing), and lintian on all of them, source included: no tag at all, at any
# level, that debian/ does not override with the reason. Run as
#   cmake -DSOURCE=<tree> -DWORK=<scratch> -DVERSION=<x.y.z> -DDPKG_DEB=<dpkg-deb>
#         -DLINTIAN=<lintian> -DJOBS=<n> -P check_package.cmake

function(failed text)
  message(FATAL_ERROR "${text}")
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
# The make that runs the tests must not hand dpkg-buildpackage's its job server, and the build
# is the package's own: no test settings of this build reach it.
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL --unset=DEB_BUILD_OPTIONS
    --unset=DEB_BUILD_PROFILES --unset=ASAN_OPTIONS --unset=UBSAN_OPTIONS --unset=LSAN_OPTIONS
    "${SOURCE}/tools/package.sh" "${WORK}" ${JOBS}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT rc EQUAL 0)
  failed("tools/package.sh failed (${rc}):\n${out}")
endif()

execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE arch OUTPUT_STRIP_TRAILING_WHITESPACE)
file(GLOB made RELATIVE "${WORK}" "${WORK}/*.deb" "${WORK}/*.dsc" "${WORK}/*.tar.*")
list(SORT made)
set(wanted talven_${VERSION}.dsc talven_${VERSION}.tar.xz talven-web_${VERSION}_all.deb)
foreach(package talven talven-window talven-serve)
  list(APPEND wanted ${package}_${VERSION}_${arch}.deb ${package}-dbgsym_${VERSION}_${arch}.deb)
endforeach()
list(SORT wanted)
if(NOT made STREQUAL wanted)
  failed("the build made\n  ${made}\nnot\n  ${wanted}")
endif()

function(field deb name out)
  execute_process(COMMAND "${DPKG_DEB}" -f "${WORK}/${deb}" ${name} OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

# The names a Depends field gives, each checked for a runtime library (never headers or a test
# or benchmark library) and for a version, as dpkg-shlibdeps gives it.
function(depends_of deb out)
  field(${deb} Depends depends)
  string(REPLACE ", " ";" entries "${depends}")
  set(names "")
  foreach(entry ${entries})
    string(REGEX MATCH "^[a-z0-9.+-]+" name "${entry}")
    if(name MATCHES "-dev$" OR name MATCHES "^(libgtest|libgmock|libbenchmark|libvterm)")
      failed("${deb} depends on ${entry}: ${depends}")
    endif()
    list(APPEND names ${name})
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The package that holds a runtime library (its soname) on this machine, as dpkg-shlibdeps finds
# it: the names differ between releases (libpng16-16, libpng16-16t64 after the 64-bit time_t
# move), so none is written here. Gives a regular expression that matches that name alone.
function(library_package soname out)
  execute_process(COMMAND dpkg-query -S "*/${soname}" RESULT_VARIABLE rc OUTPUT_VARIABLE owners ERROR_QUIET)
  string(REGEX REPLACE "([.+*?^$|()])" "\\\\\\1" literal "${soname}")
  string(REGEX MATCHALL "(^|\n)[a-z0-9.+-]+(:[a-z0-9-]+)?: [^\n]*/${literal}(\n|$)" lines "${owners}")
  set(names "")
  foreach(line ${lines})
    string(REGEX MATCH "[a-z0-9.+-]+" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(REMOVE_DUPLICATES names)
  list(LENGTH names count)
  if(NOT count EQUAL 1)
    failed("no single package holds ${soname} here: ${owners}")
  endif()
  string(REPLACE "+" "\\+" name "${names}")
  set(${out} "^${name}$" PARENT_SCOPE)
endfunction()
library_package(libpng16.so.16 libpng)

# package: the section, what its Depends must hold (regular expressions), and its files.
set(talven_section misc)
set(talven_needs "^libc6$" "^libstdc\\+\\+6$")
set(talven_files usr/bin/talven usr/share/man/man1/talven.1.gz usr/share/bash-completion/completions/talven)
set(talven-window_section x11)
set(talven-window_needs "^libc6$" "^libstdc\\+\\+6$" "^libsdl2-2\\.0-0" "${libpng}")
set(talven-window_files usr/bin/talven-window usr/share/man/man1/talven-window.1.gz
  usr/share/applications/talven-window.desktop usr/share/bash-completion/completions/talven-window)
foreach(size 48 128 256)
  list(APPEND talven-window_files usr/share/icons/hicolor/${size}x${size}/apps/talven.png)
endforeach()
set(talven-serve_section net)
set(talven-serve_needs "^libc6$" "^libstdc\\+\\+6$" "^libtelnet")
set(talven-serve_files usr/bin/talven-serve usr/bin/talven-inbox usr/share/man/man1/talven-serve.1.gz
  usr/share/man/man1/talven-inbox.1.gz usr/share/bash-completion/completions/talven-serve
  usr/share/bash-completion/completions/talven-inbox usr/share/doc/talven-serve/examples/talven-ssh.conf
  usr/share/doc/talven-serve/examples/talven-serve.nginx usr/lib/sysusers.d/talven-serve.conf UNIT)
# The page, where talven-serve --http looks for it.
set(talven-web_section net)
set(talven-web_needs "")
set(site usr/share/talven-serve/site)
set(talven-web_files ${site}/index.html ${site}/page.js ${site}/talven.js ${site}/talven.wasm ${site}/talven.html)
set(talven-web_arch all)

foreach(package talven talven-window talven-serve talven-web)
  if(DEFINED ${package}_arch)
    set(deb ${package}_${VERSION}_${${package}_arch}.deb)
  else()
    set(deb ${package}_${VERSION}_${arch}.deb)
  endif()
  field(${deb} Package name)
  field(${deb} Version version)
  field(${deb} Section section)
  field(${deb} Maintainer maintainer)
  field(${deb} Description description)
  if(NOT name STREQUAL package OR NOT version STREQUAL VERSION OR NOT section STREQUAL ${package}_section)
    failed("${deb} is ${name} ${version} in ${section}")
  endif()
  if(NOT maintainer MATCHES "^[^<]+ <[^>]+@[^>]+>$")
    failed("${deb}: the maintainer field is \"${maintainer}\"")
  endif()
  if(description MATCHES "^([Aa]|[Aa]n|[Tt]he) ")
    failed("${deb}: the description starts with an article: ${description}")
  endif()

  depends_of(${deb} names)
  foreach(need ${${package}_needs})
    set(found FALSE)
    foreach(name ${names})
      if(name MATCHES "${need}")
        set(found TRUE)
      endif()
    endforeach()
    if(NOT found)
      failed("${deb} depends on nothing that matches ${need}: ${names}")
    endif()
  endforeach()
  # The terminal program and what it needs: nothing graphical, nothing of the board.
  if(package STREQUAL "talven")
    foreach(name ${names})
      if(NOT name MATCHES "^(libc6|libgcc-s1|libstdc\\+\\+6)$")
        failed("${deb} depends on ${name}: ${names}")
      endif()
    endforeach()
  endif()

  execute_process(COMMAND "${DPKG_DEB}" -c "${WORK}/${deb}" OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    failed("dpkg-deb -c ${deb} failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  set(files "")
  foreach(line ${lines})
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^([-d])([rwx-]+) root/root +[0-9]+ [0-9-]+ [0-9:]+ \\./(.*)$")
      failed("${deb}: an entry that is not a file or folder owned by root: ${line}")
    endif()
    set(kind "${CMAKE_MATCH_1}")
    set(mode "${CMAKE_MATCH_2}")
    set(path "${CMAKE_MATCH_3}")
    if(kind STREQUAL "d")
      continue()
    endif()
    if(path MATCHES "^usr/bin/")
      set(want_mode "rwxr-xr-x")
    else()
      set(want_mode "rw-r--r--")
    endif()
    if(NOT mode STREQUAL want_mode)
      failed("${deb}: ${path} has the mode ${mode}, not ${want_mode}")
    endif()
    # Where units go is the release's debhelper's choice.
    if(path MATCHES "^(usr/)?lib/systemd/system/talven-serve\\.service$")
      set(unit "${path}")
      set(path UNIT)
    endif()
    list(APPEND files "${path}")
  endforeach()
  set(expected ${${package}_files} usr/share/doc/${package}/copyright usr/share/doc/${package}/changelog.gz)
  list(SORT expected)
  list(SORT files)
  if(NOT files STREQUAL expected)
    failed("${deb} holds\n  ${files}\nnot\n  ${expected}")
  endif()

  # Maintainer scripts: only the board's, from dh_installsystemd, which start nothing on
  # installing and enable nothing.
  file(REMOVE_RECURSE "${WORK}/control")
  execute_process(COMMAND "${DPKG_DEB}" -e "${WORK}/${deb}" "${WORK}/control" RESULT_VARIABLE rc)
  file(GLOB scripts RELATIVE "${WORK}/control" "${WORK}/control/*inst" "${WORK}/control/*rm")
  if(package STREQUAL "talven-serve")
    file(READ "${WORK}/control/postinst" postinst)
    string(REGEX REPLACE "if deb-systemd-helper --quiet was-enabled[^\n]*\n[^\n]*\n[^\n]*enable[^\n]*\n" "" rest "${postinst}")
    if(rest MATCHES "deb-systemd-helper enable|systemctl (enable|start)")
      failed("${deb}'s postinst enables or starts the board:\n${postinst}")
    endif()
  elseif(scripts)
    failed("${deb} has maintainer scripts: ${scripts}")
  endif()
endforeach()

# The unit starts the program where the package puts it.
file(REMOVE_RECURSE "${WORK}/tree")
execute_process(COMMAND "${DPKG_DEB}" -x "${WORK}/talven-serve_${VERSION}_${arch}.deb" "${WORK}/tree" RESULT_VARIABLE rc)
file(STRINGS "${WORK}/tree/${unit}" exec REGEX "^ExecStart=")
if(NOT rc EQUAL 0 OR NOT exec MATCHES "^ExecStart=/usr/bin/talven-serve ")
  failed("the package's unit starts \"${exec}\"")
endif()
# And the board looks for its page where talven-web puts it: it serves it from there, or, where
# talven-web is not installed, says it cannot open it there.
execute_process(COMMAND "${WORK}/tree/usr/bin/talven-serve" --listen 127.0.0.1:0 --inbox "${WORK}/inbox"
    --http 127.0.0.1:0
  TIMEOUT 10 OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT said MATCHES "(serving the page from|cannot open the site) /usr/share/talven-serve/site[ :]")
  failed("the package's talven-serve does not look for its page in /usr/share/talven-serve/site:\n${said}")
endif()

# The board recommends its page, and the page is the one `make web` builds: the HTML that loads
# the show, and WebAssembly.
field(talven-serve_${VERSION}_${arch}.deb Recommends recommends)
field(talven-web_${VERSION}_all.deb Architecture web_arch)
if(NOT recommends MATCHES "(^|, )talven-web(,|$)" OR NOT web_arch STREQUAL "all")
  failed("talven-serve recommends \"${recommends}\"; talven-web is for \"${web_arch}\"")
endif()
execute_process(COMMAND "${DPKG_DEB}" -x "${WORK}/talven-web_${VERSION}_all.deb" "${WORK}/tree" RESULT_VARIABLE rc)
file(READ "${WORK}/tree/${site}/talven.wasm" magic LIMIT 4 HEX)
file(READ "${WORK}/tree/${site}/index.html" index)
if(NOT rc EQUAL 0 OR NOT magic STREQUAL "0061736d" OR NOT index MATCHES "src=\"talven\.js\"")
  failed("talven-web holds no page: talven.wasm starts ${magic}; index.html is\n${index}")
endif()

# Each -dbgsym package holds the debug symbols of its package's programs.
foreach(package talven talven-window talven-serve)
  set(deb ${package}-dbgsym_${VERSION}_${arch}.deb)
  field(${deb} Depends depends)
  field(${deb} Section section)
  execute_process(COMMAND "${DPKG_DEB}" -c "${WORK}/${deb}" OUTPUT_VARIABLE listing)
  if(NOT depends STREQUAL "${package} (= ${VERSION})" OR NOT section STREQUAL "debug"
     OR NOT listing MATCHES "usr/lib/debug/\\.build-id/[0-9a-f][0-9a-f]/[0-9a-f]+\\.debug")
    failed("${deb} (${section}, Depends: ${depends}) holds no debug symbols of ${package}:\n${listing}")
  endif()
endforeach()

# lintian, as a distribution runs it and more: every tag it has, pedantic and experimental
# ones too, and none may be there.
execute_process(
  COMMAND "${LINTIAN}" --pedantic --info --display-experimental --tag-display-limit 0
    "${WORK}/talven_${VERSION}_${arch}.changes"
  RESULT_VARIABLE rc OUTPUT_VARIABLE tags ERROR_VARIABLE err)
string(REGEX REPLACE "(^|\n)N:[^\n]*" "" tags "${tags}")
# An optimizing compiler writes the start of a string as an immediate of 8 bytes, which lintian
# then reads as a word cut short: "proces" for "process". Such a "misspelling", the beginning of
# the word lintian puts for it, is no error of the program's texts.
string(REGEX MATCHALL "(^|\n)X: [^\n]*: spelling-error-in-binary [^ \n]+ [^ \n]+ [^\n]*" cut "${tags}")
foreach(hint ${cut})
  string(REGEX MATCH "spelling-error-in-binary ([^ \n]+) ([^ \n]+)" words "${hint}")
  string(FIND "${CMAKE_MATCH_2}" "${CMAKE_MATCH_1}" at)
  if(at EQUAL 0)
    string(REPLACE "${hint}" "" tags "${tags}")
  endif()
endforeach()
string(STRIP "${tags}" tags)
if(NOT rc EQUAL 0 OR NOT tags STREQUAL "")
  failed("lintian (${rc}):\n${tags}\n${err}")
endif()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "the packages of ${VERSION} for ${arch} hold what they should, and lintian has nothing to say")
