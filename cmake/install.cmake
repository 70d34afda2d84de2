# How `cmake --install` lays the programs out, for any prefix: each program in a folder of
# its own, and in bin/ a launcher that finds it and the data folder relative to its own place
# and runs it there (the programs read "shaders/..." from the working directory).
include(GNUInstallDirs)
set(SAND_PACKAGE falling-sand)
set(SAND_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${SAND_PACKAGE})
set(SAND_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${SAND_PACKAGE})
set(SAND_PRIVATE_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/${SAND_PACKAGE})
set(SAND_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${SAND_PACKAGE})
foreach(dir BINDIR LIBEXECDIR DATADIR LIBDIR MANDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix, so that the launchers find the programs")
  endif()
endforeach()
file(RELATIVE_PATH SAND_BIN_TO_PREFIX /p/${CMAKE_INSTALL_BINDIR} /p)
file(RELATIVE_PATH SAND_PROGRAM_TO_LIB /p/${SAND_PROGRAM_DIR} /p/${SAND_PRIVATE_LIB_DIR})
# Folders 0755 whatever the umask (Debian's desktops have 002); files get CMake's own modes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The first and the last install step are the helper's, which is also a direct install's
# uninstaller (cmake/uninstall.sh.in). A failure stops the install with the helper's reason;
# at the top of the install script CMake puts no call stack after it, and a leading space
# keeps it from wrapping the line.
set(SAND_OWN_DIRS ${SAND_DATA_DIR} ${SAND_DATA_DIR}/shaders ${SAND_PROGRAM_DIR} ${SAND_PRIVATE_LIB_DIR} ${SAND_DOC_DIR})
string(REPLACE ";" "\n" OWN_DIRS "${SAND_OWN_DIRS}")
string(JOIN " " INSTALL_DIRS ${SAND_OWN_DIRS} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/metainfo)
file(RELATIVE_PATH DATA_TO_PREFIX /p/${SAND_DATA_DIR} /p)
set(FILES @FILES@)
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.sh.in ${CMAKE_BINARY_DIR}/launchers/uninstall.sh @ONLY)
install(CODE "set(SAND_HELPER \"${CMAKE_BINARY_DIR}/launchers/uninstall.sh\")
set(SAND_RECORD \"${SAND_DATA_DIR}/installed-files;${SAND_DATA_DIR}/uninstall.sh\")" COMPONENT program)
install(CODE [[
execute_process(COMMAND sh "${SAND_HELPER}" --begin "${CMAKE_INSTALL_PREFIX}" "$ENV{DESTDIR}" "${CMAKE_INSTALL_COMPONENT}"
  OUTPUT_VARIABLE SAND_CREATED ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR " ${error}")
endif()]] COMPONENT program)
# The last step comes after every install rule, also those further down the top CMakeLists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL install CODE [[
string(REPLACE ";${CMAKE_INSTALL_PREFIX}/" "\n" files ";${CMAKE_INSTALL_MANIFEST_FILES}")
execute_process(COMMAND sh "${SAND_HELPER}" --end "${CMAKE_INSTALL_PREFIX}" "$ENV{DESTDIR}" "${CMAKE_INSTALL_COMPONENT}"
  "${files}" "${SAND_CREATED}" ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR " ${error}")
elseif("$ENV{DESTDIR}${CMAKE_INSTALL_COMPONENT}" STREQUAL "")
  list(TRANSFORM SAND_RECORD PREPEND "${CMAKE_INSTALL_PREFIX}/")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${SAND_RECORD})
endif()]] COMPONENT program)

# GLFW from .deps (Debian 12) is no system library: an install carries that copy in its own
# library folder, where the programs find it through their RPATH.
get_target_property(SAND_GLFW_LIBRARY glfw LOCATION)
file(REAL_PATH "${SAND_GLFW_LIBRARY}" SAND_GLFW_LIBRARY)
string(FIND "${SAND_GLFW_LIBRARY}" "${CMAKE_SOURCE_DIR}/.deps/" at)
set(SAND_PRIVATE_GLFW OFF)
if(at EQUAL 0)
  set(SAND_PRIVATE_GLFW ON)
  get_target_property(soname glfw IMPORTED_SONAME_NONE)
  install(FILES ${SAND_GLFW_LIBRARY} DESTINATION ${SAND_PRIVATE_LIB_DIR} RENAME ${soname} COMPONENT program)
endif()

# sand_install_program(TARGET DESKTOP_FILE ICON): the program, its launcher under the program's
# name, its icon and its menu entry (the last step puts the launcher's full path in it).
function(sand_install_program target desktop icon)
  if(SAND_PRIVATE_GLFW)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${SAND_PROGRAM_TO_LIB}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${SAND_PROGRAM_DIR} COMPONENT program)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/launchers/${target}.built CONTENT "$<TARGET_FILE:${target}>")
  set(PROGRAM ${target})
  get_filename_component(ICON ${icon} NAME_WE)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/launcher.sh.in ${CMAKE_BINARY_DIR}/launchers/${target} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/launchers/${target} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
endfunction()

# The programs open their shader files by name, so other files in the folder do no harm.
install(FILES ${SHADER_SOURCES} DESTINATION ${SAND_DATA_DIR}/shaders COMPONENT program)
