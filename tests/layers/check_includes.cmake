# Which folder may include which: the show's code sees the machine only through the services,
# the platform nothing above it, a host no other program's code, a test or benchmark only its
# own folder's helpers and the shared ones in tests/support. Run as
#   cmake -DROOT=<source tree> -P check_includes.cmake
# and fails, naming every include out of place.

# folder: allowed prefixes of quoted includes
set(rules
  "data/=data/"
  "platform/=platform/"
  "vga/=vga/|data/|platform/services.h"
  "effects/=effects/|vga/|data/|platform/services.h"
  "form/=form/|effects/|vga/|data/|platform/services.h"
  "show/=show/|form/|effects/|vga/|data/|platform/services.h"
  "tools/=tools/|platform/|data/|show/show.h"
  "hosts/=hosts/|platform/|show/show.h"
  "bench/=bench/|hosts/|platform/|show/|form/|effects/|vga/|data/|tools/|tests/support/"
  "tests/=@own|tests/support/|hosts/|platform/|show/|form/|effects/|vga/|data/|tools/")

set(bad "")
foreach(rule ${rules})
  string(REPLACE "=" ";" parts "${rule}")
  list(GET parts 0 folder)
  list(GET parts 1 allowed)
  string(REPLACE "|" ";" allowed "${allowed}")
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}*.h ${ROOT}/${folder}*.cpp)
  foreach(source ${sources})
    # A test's own folder: tests/<area>/.
    string(REGEX MATCH "^tests/[^/]+/" own "${source}")
    file(STRINGS ${ROOT}/${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"")
    foreach(line ${includes})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"]+)\".*" "\\1" header "${line}")
      set(ok FALSE)
      foreach(prefix ${allowed})
        if(prefix STREQUAL "@own")
          set(prefix "${own}")
        endif()
        string(LENGTH "${prefix}" n)
        if(n GREATER 0)
          string(SUBSTRING "${header}" 0 ${n} start)
          if(start STREQUAL prefix)
            set(ok TRUE)
          endif()
        endif()
      endforeach()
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
