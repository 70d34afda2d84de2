# Compressed documentation: manual pages and the package's changelog (package.cmake).
include(GNUInstallDirs)
find_program(SAND_GZIP gzip REQUIRED)

# sand_gzip(SOURCE OUTPUT): a rule making OUTPUT, listed by some target, as Debian wants its
# documentation: gzip -9 with no name or time in the header, so a source always gives one output.
function(sand_gzip source output)
  get_filename_component(dir ${output} DIRECTORY)
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND sh -c "exec \"$0\" -n -9 -c -- \"$1\" >\"$2\"" ${SAND_GZIP} ${source} ${output}
    DEPENDS ${source}
    COMMENT "Compressing ${source}"
    VERBATIM)
endfunction()

# sand_install_manual(PAGE): the roff page PAGE (NAME.SECTION) compressed into build/man/
# and installed into the manual's SECTION folder, beside the program it describes.
function(sand_install_manual page)
  get_filename_component(name ${page} NAME)
  if(NOT name MATCHES "^([A-Za-z0-9_-]+)\\.([1-9])$")
    message(FATAL_ERROR "${page}: a manual page is named NAME.SECTION")
  endif()
  set(output ${CMAKE_BINARY_DIR}/man/${name}.gz)
  sand_gzip(${page} ${output})
  add_custom_target(manual_${CMAKE_MATCH_1} ALL DEPENDS ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${CMAKE_MATCH_2} COMPONENT program)
endfunction()
