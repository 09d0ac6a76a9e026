# The man pages read cleanly: man(1) formats each without a warning from groff, and lexgrog
# finds its NAME line, as mandb does when it indexes it for whatis and apropos. Run as
#   cmake "-DPAGES=<page;...>" -DMAN=<man> -DLEXGROG=<lexgrog> -P check_man.cmake
if(NOT PAGES)
  message(FATAL_ERROR "no man pages given")
endif()
foreach(page ${PAGES})
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFSEQ=
      ${MAN} --warnings -E UTF-8 -l -Tutf8 -Z ${page}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE warnings)
  if(NOT rc EQUAL 0 OR NOT warnings STREQUAL "" OR out STREQUAL "")
    message(FATAL_ERROR "man --warnings ${page} (${rc}):\n${warnings}")
  endif()
  get_filename_component(name ${page} NAME_WE)
  execute_process(COMMAND ${LEXGROG} ${page} RESULT_VARIABLE rc OUTPUT_VARIABLE whatis ERROR_VARIABLE err)
  if(NOT rc EQUAL 0 OR NOT whatis MATCHES ": \"${name} - [^\"]+\"\n$")
    message(FATAL_ERROR "lexgrog ${page} (${rc}): ${whatis}${err}")
  endif()
endforeach()
message(STATUS "the man pages format without warnings and have a NAME line")
