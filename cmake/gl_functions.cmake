# Lists every GL entry point that glad's debug loader wraps, one SAND_GL_FUNCTION(name) a
# line, so that the test spy knows the signature of each call it can see.
# Usage: cmake -DHEADER=.../glad/gl.h -DOUTPUT=.../gl_functions.inc -P gl_functions.cmake
file(STRINGS ${HEADER} lines REGEX "^#define gl[A-Za-z0-9_]+ glad_debug_gl[A-Za-z0-9_]+$")
if(NOT lines)
  message(FATAL_ERROR "no debug wrappers in ${HEADER}: was it generated with --debug?")
endif()
set(text "")
foreach(line ${lines})
  string(REGEX REPLACE "^#define (gl[A-Za-z0-9_]+) .*$" "SAND_GL_FUNCTION(\\1)\n" entry "${line}")
  string(APPEND text "${entry}")
endforeach()
file(WRITE ${OUTPUT} "${text}")
