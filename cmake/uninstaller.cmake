# The uninstaller's template, and the last install step. Included after the programs'
# folders (install.cmake holds the first step and says what both do).

# The uninstaller is written at install time (install_record.cmake), when the folders of the
# install are known; here its template gets what the build already knows.
set(RECORD installed-files)
file(RELATIVE_PATH DATA_TO_PREFIX /p/${SAND_DATA_DIR} /p)
set(FOLDERS "@FOLDERS@")
set(FILES "@FILES@")
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.sh.in ${CMAKE_BINARY_DIR}/launchers/uninstall.sh.in @ONLY)

# The record must be the last install step, after every install rule of the project, those
# added further down the top CMakeLists too: deferred to the end of the top folder.
function(sand_add_record_step)
  install(SCRIPT ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/install_end.cmake COMPONENT record)
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL sand_add_record_step)
