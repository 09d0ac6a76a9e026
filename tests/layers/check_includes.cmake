# Which folder may include which: the show's code sees the machine only through the services,
# the platform nothing above it, a host no other host, a tool nothing of the hosts, a test or
# benchmark only its own folder's helpers and the shared ones in tests/support. Run as
#   cmake -DROOT=<source tree> -P check_includes.cmake
# and fails, naming every include out of place.
#
# A rule is "folder=allowed prefixes of quoted includes". A file is held to the rule of the
# longest folder that holds it, so hosts/cli/options.cpp answers to "hosts/cli/", not to
# "hosts/". "@own" stands for the file's own folder two levels down (tests/<area>/,
# hosts/<host>/). A rule's folder need not exist.
set(rules
  "data/=data/"
  "platform/=platform/"
  "vga/=vga/|data/|platform/services.h"
  "effects/=effects/|vga/|data/|platform/services.h"
  "form/=form/|effects/|vga/|data/|platform/services.h"
  "show/=show/|form/|effects/|vga/|data/|platform/services.h"
  # The reader of application files follows the writer's layout of the file.
  "tools/=tools/|platform/|data/|show/show.h|form/application_layout.h|form/application_record.h"
  # The hosts, from the bottom up. The cell layer (the key decoder, the picture, the renderer and
  # its profile, the CP437 glyphs: what both terminal hosts draw and read with) knows no host but
  # the shared code; the shared code knows the machine; the command line only itself.
  "hosts/cells/=hosts/cells/|hosts/common/|platform/"
  "hosts/common/=hosts/common/|platform/"
  "hosts/cli/=hosts/cli/"
  # The board reads a posted application back as talven-inbox does.
  "hosts/serve/=@own|hosts/cells/|hosts/common/|hosts/cli/|platform/|show/show.h|tools/application.h"
  # Every other folder of hosts/ is a host: itself and the layers under it, never another host.
  "hosts/=@own|hosts/cells/|hosts/common/|hosts/cli/|platform/|show/show.h"
  "bench/=bench/|hosts/|platform/|show/|form/|effects/|vga/|data/|tools/|tests/support/"
  "tests/=@own|tests/support/|hosts/|platform/|show/|form/|effects/|vga/|data/|tools/")

set(folders "")
foreach(rule ${rules})
  string(REGEX REPLACE "=.*" "" folder "${rule}")
  list(APPEND folders "${folder}")
endforeach()

# Whether `text` starts with one of the prefixes in the list named `prefixes`.
function(starts_with_one text prefixes own result)
  set(${result} FALSE PARENT_SCOPE)
  foreach(prefix ${${prefixes}})
    if(prefix STREQUAL "@own")
      set(prefix "${own}")
    endif()
    string(LENGTH "${prefix}" n)
    if(n GREATER 0)
      string(SUBSTRING "${text}" 0 ${n} start)
      if(start STREQUAL prefix)
        set(${result} TRUE PARENT_SCOPE)
        return()
      endif()
    endif()
  endforeach()
endfunction()

set(bad "")
foreach(rule ${rules})
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  string(REPLACE "|" ";" allowed "${allowed}")
  string(LENGTH "${folder}" folder_length)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}*.h ${ROOT}/${folder}*.cpp)
  foreach(source ${sources})
    # A longer folder with a rule of its own holds this file: it answers to that rule.
    set(deeper FALSE)
    foreach(other ${folders})
      string(LENGTH "${other}" other_length)
      if(other_length GREATER folder_length)
        set(one "${other}")
        starts_with_one("${source}" one "" inside)
        if(inside)
          set(deeper TRUE)
        endif()
      endif()
    endforeach()
    if(deeper)
      continue()
    endif()

    string(REGEX MATCH "^[^/]+/[^/]+/" own "${source}")
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      starts_with_one("${header}" allowed "${own}" ok)
      if(NOT ok)
        string(APPEND bad "  ${source}: #include \"${header}\"\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(bad)
  message(FATAL_ERROR "includes across the layers:\n${bad}")
endif()
message(STATUS "every include is within its layer")
