# The layers check on small trees of its own: a tree of includes that keep to their layers
# passes, and each include out of place, seeded alone into a tree, fails it, named. Run as
#   cmake -DCHECK=<check_includes.cmake> -DSCRATCH=<a folder to use> -P seeded_includes.cmake

# "file|include": kept to the layers.
set(kept
  "hosts/cells/keys.cpp|hosts/cells/keys.h"
  "hosts/cells/render.cpp|hosts/common/real_clock.h"
  "hosts/cells/render.cpp|platform/cp437.h"
  "hosts/common/session.cpp|platform/machine.h"
  "hosts/cli/options.cpp|hosts/cli/options.h"
  "hosts/terminal/app.cpp|hosts/cells/render.h"
  "hosts/terminal/app.cpp|hosts/cli/options.h"
  "hosts/terminal/app.cpp|hosts/common/session.h"
  "hosts/terminal/app.cpp|show/show.h"
  "hosts/serve/server.cpp|hosts/serve/telnet.h"
  "hosts/serve/caller_host.h|hosts/cells/cell_host.h"
  "hosts/window/window.cpp|hosts/window/input.h"
  "hosts/web/main.cpp|platform/display.h"
  "tools/application.cpp|form/application_layout.h"
  "tests/terminal/keys_test.cpp|hosts/cells/keys.h")

# Out of place.
set(wrong
  "hosts/terminal/keys.cpp|hosts/window/window.h"    # a host into another host
  "hosts/web/main.cpp|hosts/serve/inbox.h"
  "hosts/serve/server.cpp|hosts/window/window.h"
  "hosts/serve/caller_host.h|hosts/terminal/render.h"  # the board takes the cell layer, not the terminal
  "hosts/terminal/app.cpp|form/application_form.h"   # a host into the show's own code
  "hosts/cli/options.cpp|platform/machine.h"         # the command line knows no machine
  "hosts/cli/options.cpp|hosts/common/session.h"
  "hosts/cells/keys.cpp|hosts/terminal/tty.h"        # the cell layer knows no host
  "hosts/cells/render.cpp|hosts/serve/telnet.h"
  "hosts/cells/render.cpp|show/show.h"
  "hosts/common/session.cpp|hosts/terminal/tty.h"    # the shared code knows no host
  "tools/inbox.cpp|form/application_form.h"
  "platform/machine.cpp|hosts/common/real_clock.h")

function(seed tree case)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 source)
  list(GET parts 1 header)
  file(APPEND "${tree}/${source}" "#include \"${header}\"\n")
endfunction()

function(check tree result output)
  execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${tree} -P ${CHECK}
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  set(${result} ${status} PARENT_SCOPE)
  set(${output} "${out}" PARENT_SCOPE)
endfunction()

set(failures "")
file(REMOVE_RECURSE "${SCRATCH}")

set(tree "${SCRATCH}/kept")
foreach(case ${kept})
  seed("${tree}" "${case}")
endforeach()
check("${tree}" status out)
if(NOT status EQUAL 0)
  string(APPEND failures "a tree that keeps to its layers does not pass:\n${out}\n")
endif()

set(n 0)
foreach(case ${wrong})
  math(EXPR n "${n} + 1")
  set(tree "${SCRATCH}/wrong-${n}")
  foreach(good ${kept})
    seed("${tree}" "${good}")
  endforeach()
  seed("${tree}" "${case}")
  check("${tree}" status out)
  string(REPLACE "|" ";" parts "${case}")
  list(GET parts 0 source)
  list(GET parts 1 header)
  string(FIND "${out}" "${source}: #include \"${header}\"" named)
  if(status EQUAL 0)
    string(APPEND failures "passes with ${source} including ${header}\n")
  elseif(named EQUAL -1)
    string(APPEND failures "fails without naming ${source} including ${header}:\n${out}\n")
  endif()
endforeach()

file(REMOVE_RECURSE "${SCRATCH}")
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
list(LENGTH wrong count)
message(STATUS "every seeded include out of place is caught (${count} of them)")
