# Installs a build twice into scratch trees with DESTDIR: `make install` from the top of the
# source tree (the default prefix, /usr/local), and `cmake --install --prefix /usr/local`. Each
# tree must hold exactly the files the FHS places for the programs and nothing may appear or
# change where they would go without DESTDIR; what was installed must work from there. Run as
#   cmake -DSOURCE=<tree> -DBUILD=<build> -DWORK=<scratch> -DWINDOW=ON|OFF -DSERVE=ON|OFF
#         -DVERSION=<x.y.z> -DMAKE=<make> [-DVALIDATE=<desktop-file-validate>]
#         [-DSYSTEMD_ANALYZE=<systemd-analyze>] [-DEMULATOR=<the cross build's, its words in one>]
#         [-DSITE=<the web page's folder>] -P check_install.cmake
# The web page is installed when it has been built (SITE holds it), and when not, the install
# says how to have it.

set(expected usr/local/bin/talven usr/local/share/man/man1/talven.1
  usr/local/bin/talven-inbox usr/local/share/man/man1/talven-inbox.1)
if(SERVE)
  list(APPEND expected usr/local/bin/talven-serve usr/local/share/man/man1/talven-serve.1
    usr/local/lib/systemd/system/talven-serve.service usr/local/lib/sysusers.d/talven-serve.conf
    usr/local/share/doc/talven-serve/examples/talven-ssh.conf
    usr/local/share/doc/talven-serve/examples/talven-serve.nginx)
  if(EXISTS "${SITE}/index.html")
    set(page_built TRUE)
    file(GLOB page_files RELATIVE "${SITE}" "${SITE}/*")
    foreach(file ${page_files})
      list(APPEND expected usr/local/share/talven-serve/site/${file})
    endforeach()
  endif()
endif()
set(icon_sizes 48 128 256)
if(WINDOW)
  list(APPEND expected usr/local/bin/talven-window usr/local/share/man/man1/talven-window.1
    usr/local/share/applications/talven-window.desktop)
  foreach(size ${icon_sizes})
    list(APPEND expected usr/local/share/icons/hicolor/${size}x${size}/apps/talven.png)
  endforeach()
endif()
list(SORT expected)

function(failed text)
  message(FATAL_ERROR "${text}")
endfunction()

# Runs a command; a failure ends the test with its output, which is kept in ran_output.
function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    failed("${what} failed (${rc}):\n${out}")
  endif()
  set(ran_output "${out}" PARENT_SCOPE)
endfunction()

# The page as it was built, each file readable by all and executable by none; or, when it was
# not built, the install's word on how to have it.
function(check_page how root output)
  if(NOT SERVE)
    return()
  endif()
  if(NOT page_built)
    string(REGEX REPLACE "[ \n]+" " " said "${output}")
    if(NOT said MATCHES "The web page is not built, so it is not installed: .*`make web` builds it")
      failed("${how} said nothing of the web page it could not install:\n${output}")
    endif()
    return()
  endif()
  foreach(file ${page_files})
    set(installed "${root}/usr/local/share/talven-serve/site/${file}")
    file(SHA256 "${SITE}/${file}" want)
    file(SHA256 "${installed}" got)
    execute_process(COMMAND stat -c %a "${installed}" OUTPUT_VARIABLE mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT got STREQUAL want OR NOT mode STREQUAL "644")
      failed("${how}: ${installed} (${mode}) is not the page's ${file}")
    endif()
  endforeach()
endfunction()

# The unit starts the installed program, on the loopback, as the package's user, and is
# not started by installing (it is only wanted by multi-user.target once enabled). Where
# systemd-analyze runs, it verifies a copy that names the program where DESTDIR put it.
function(check_unit how root)
  set(unit "${root}/usr/local/lib/systemd/system/talven-serve.service")
  file(STRINGS "${unit}" lines)
  foreach(line "ExecStart=/usr/local/bin/talven-serve --listen 127.0.0.1:2323 --inbox %S/talven-serve"
      "User=talven" "StateDirectory=talven-serve" "WantedBy=multi-user.target")
    list(FIND lines "${line}" at)
    if(at LESS 0)
      failed("${how}: the unit has no line ${line}")
    endif()
  endforeach()
  # The tasks it allows are enough for the callers it takes (64 by default: no --max-callers)
  # and the main thread.
  string(REPLACE ";" "\n" text "${lines}")
  string(REGEX MATCH "\nTasksMax=([0-9]+)" tasks "\n${text}")
  set(tasks "${CMAKE_MATCH_1}")
  string(REGEX MATCH "\nMemoryMax=[0-9]+M" memory "\n${text}")
  if(tasks STREQUAL "" OR tasks LESS 65 OR memory STREQUAL "")
    failed("${how}: the unit's TasksMax= (${tasks}) or MemoryMax= does not fit 64 callers")
  endif()
  if(SYSTEMD_ANALYZE)
    file(READ "${unit}" text)
    string(REPLACE "ExecStart=/usr/local/bin/talven-serve" "ExecStart=\"${root}/usr/local/bin/talven-serve\"" text "${text}")
    file(MAKE_DIRECTORY "${WORK}/unit")
    file(WRITE "${WORK}/unit/talven-serve.service" "${text}")
    execute_process(COMMAND "${SYSTEMD_ANALYZE}" verify --man=no "${WORK}/unit/talven-serve.service"
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
    # systemd 257 and later, run by an ordinary user, verify only on a machine that systemd
    # runs: without /run/systemd they stop before reading the unit. There it cannot be
    # verified, and the test says so.
    if(NOT rc EQUAL 0 AND NOT EXISTS /run/systemd AND out MATCHES "/run/systemd")
      message(NOTICE "${how}: the unit is NOT verified: systemd-analyze verify needs /run/systemd "
        "here, which a machine that systemd does not run lacks (it runs as root, and where systemd runs):\n${out}")
    elseif(NOT rc EQUAL 0 OR NOT out STREQUAL "")
      failed("${how}: systemd-analyze verify (${rc}):\n${out}")
    endif()
  endif()
endfunction()

function(check_tree how root)
  file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE "${root}" "${root}/*")
  list(SORT found)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found_text "${found}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    failed("${how} installed\n  ${found_text}\nnot\n  ${expected_text}")
  endif()

  # The manifest names the same files, as paths under the prefix that DESTDIR was put before.
  file(STRINGS "${BUILD}/install_manifest.txt" manifest)
  list(TRANSFORM manifest REPLACE "^/" "")
  list(SORT manifest)
  if(NOT manifest STREQUAL expected)
    failed("${how}: the install manifest names ${manifest}")
  endif()

  # The installed programs run from where they are.
  set(programs talven talven-inbox)
  if(WINDOW)
    list(APPEND programs talven-window)
  endif()
  if(SERVE)
    list(APPEND programs talven-serve)
  endif()
  separate_arguments(emulator UNIX_COMMAND "${EMULATOR}")
  foreach(program ${programs})
    execute_process(COMMAND ${emulator} "${root}/usr/local/bin/${program}" --version
      RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0 OR NOT out STREQUAL "${program} ${VERSION}\n")
      failed("${how}: ${program} --version gave ${rc}, \"${out}\" ${err}")
    endif()
  endforeach()

  if(SERVE)
    check_unit("${how}" "${root}")
  endif()

  if(WINDOW)
    # Each icon a PNG file of its size: the signature, then the IHDR chunk's width and height.
    foreach(size ${icon_sizes})
      set(icon "${root}/usr/local/share/icons/hicolor/${size}x${size}/apps/talven.png")
      file(READ "${icon}" header LIMIT 24 HEX)
      math(EXPR side "${size}" OUTPUT_FORMAT HEXADECIMAL)
      string(SUBSTRING "${side}" 2 -1 side)
      string(LENGTH "${side}" digits)
      math(EXPR pad "8 - ${digits}")
      string(REPEAT "0" ${pad} zeros)
      set(want "89504e470d0a1a0a0000000d49484452${zeros}${side}${zeros}${side}")
      if(NOT header STREQUAL want)
        failed("${how}: ${icon} is not a ${size}x${size} PNG file (${header})")
      endif()
    endforeach()
    # The desktop entry starts the installed program by name and shows the installed icon.
    set(entry "${root}/usr/local/share/applications/talven-window.desktop")
    file(STRINGS "${entry}" lines)
    foreach(line "Exec=talven-window" "Icon=talven" "Terminal=false")
      list(FIND lines "${line}" at)
      if(at LESS 0)
        failed("${how}: the desktop entry has no line ${line}")
      endif()
    endforeach()
    # The menu tells where the application goes.
    file(STRINGS "${entry}" comment REGEX "^Comment=.*TALVEN\\.APP in the folder it starts in")
    if(NOT comment)
      failed("${how}: the desktop entry's comment does not say where TALVEN.APP is written")
    endif()
    if(VALIDATE)
      execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
      if(NOT rc EQUAL 0 OR NOT out STREQUAL "")
        failed("${how}: desktop-file-validate: ${out}")
      endif()
    endif()
  endif()
endfunction()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# Nothing outside DESTDIR: where the files would go without it, nothing may appear or change.
function(outside_state out)
  set(state "")
  foreach(path ${expected})
    if(EXISTS "/${path}")
      file(TIMESTAMP "/${path}" stamp "%s")
      list(APPEND state "/${path} ${stamp}")
    endif()
  endforeach()
  set(${out} "${state}" PARENT_SCOPE)
endfunction()
outside_state(before)

# `make install` as a user runs it, with a space in DESTDIR for the quoting. The make that runs
# the tests must not hand this one its job server.
set(root "${WORK}/by make")
run("make install"
  ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS --unset=MFLAGS --unset=MAKELEVEL
  "${MAKE}" -C "${SOURCE}" --no-print-directory install "BUILD=${BUILD}" "DESTDIR=${root}"
  "CMAKE=${CMAKE_COMMAND}" JOBS=2)
check_tree("make install" "${root}")
check_page("make install" "${root}" "${ran_output}")

set(root "${WORK}/by-cmake")
run("cmake --install" ${CMAKE_COMMAND} -E env "DESTDIR=${root}" ${CMAKE_COMMAND} --install "${BUILD}" --prefix /usr/local)
check_tree("cmake --install" "${root}")
check_page("cmake --install" "${root}" "${ran_output}")

outside_state(after)
if(NOT after STREQUAL before)
  failed("an install wrote outside DESTDIR: before ${before}, after ${after}")
endif()

file(REMOVE_RECURSE "${WORK}")
message(STATUS "installed where the FHS says, and nothing outside DESTDIR")
