# How `cmake --install` lays the programs out, for any prefix: each in a folder of its own, and
# in bin/ a launcher that finds it relative to itself and runs it in the data folder.
include(GNUInstallDirs)
set(SAND_PACKAGE falling-sand)
set(SAND_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${SAND_PACKAGE})
set(SAND_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${SAND_PACKAGE})
set(SAND_PRIVATE_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/${SAND_PACKAGE})
set(SAND_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${SAND_PACKAGE})
if("${CMAKE_INSTALL_BINDIR};${CMAKE_INSTALL_LIBEXECDIR};${CMAKE_INSTALL_DATADIR};${CMAKE_INSTALL_LIBDIR};${CMAKE_INSTALL_MANDIR}" MATCHES "(^|;)/")
  message(FATAL_ERROR "CMAKE_INSTALL_BINDIR, LIBEXECDIR, DATADIR, LIBDIR and MANDIR must be relative to the prefix, so that the launchers find the programs")
endif()
file(RELATIVE_PATH SAND_BIN_TO_PREFIX /p/${CMAKE_INSTALL_BINDIR} /p)
file(RELATIVE_PATH SAND_PROGRAM_TO_LIB /p/${SAND_PROGRAM_DIR} /p/${SAND_PRIVATE_LIB_DIR})
# Folders 0755 whatever the umask (Debian's desktops have 002); files get CMake's own modes.
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The first and last install step are those of cmake/uninstall.sh.in. A failure stops the
# install with its reason, unwrapped (a leading space) and last (no call stack at the top).
set(SAND_OWN_DIRS ${SAND_DATA_DIR} ${SAND_DATA_DIR}/shaders ${SAND_PROGRAM_DIR} ${SAND_PRIVATE_LIB_DIR} ${SAND_DOC_DIR})
string(REPLACE ";" "\n" OWN_DIRS "${SAND_OWN_DIRS}")
string(JOIN " " INSTALL_DIRS ${SAND_OWN_DIRS} ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DATADIR}/applications
  ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps ${CMAKE_INSTALL_MANDIR}/man1 ${CMAKE_INSTALL_DATADIR}/metainfo)
file(RELATIVE_PATH DATA_TO_PREFIX /p/${SAND_DATA_DIR} /p)
set(FILES @FILES@)
configure_file(${CMAKE_CURRENT_LIST_DIR}/uninstall.sh.in ${CMAKE_BINARY_DIR}/launchers/uninstall.sh @ONLY)
install(CODE [[
execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/launchers/uninstall.sh" --begin "${CMAKE_INSTALL_PREFIX}" "$ENV{DESTDIR}" "${CMAKE_INSTALL_COMPONENT}"
  OUTPUT_VARIABLE SAND_CREATED ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR " ${error}")
endif()]] COMPONENT program)
# The last step comes after every install rule, also those further down the top CMakeLists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL install CODE [[
string(REPLACE ";${CMAKE_INSTALL_PREFIX}/" "\n" files ";${CMAKE_INSTALL_MANIFEST_FILES}")
execute_process(COMMAND sh "${CMAKE_CURRENT_LIST_DIR}/launchers/uninstall.sh" --end "${CMAKE_INSTALL_PREFIX}" "$ENV{DESTDIR}" "${CMAKE_INSTALL_COMPONENT}"
  "${files}" "${SAND_CREATED}" ERROR_VARIABLE error RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR " ${error}")
endif()]] COMPONENT program)

# GLFW from .deps (Debian 12): the install carries it, and the programs' RPATH finds it.
get_target_property(SAND_GLFW_LIBRARY glfw LOCATION)
file(REAL_PATH "${SAND_GLFW_LIBRARY}" SAND_GLFW_LIBRARY)
set(deps ${CMAKE_SOURCE_DIR}/.deps)
cmake_path(IS_PREFIX deps "${SAND_GLFW_LIBRARY}" SAND_PRIVATE_GLFW)
if(SAND_PRIVATE_GLFW)
  get_target_property(soname glfw IMPORTED_SONAME_NONE)
  install(FILES ${SAND_GLFW_LIBRARY} DESTINATION ${SAND_PRIVATE_LIB_DIR} RENAME ${soname} COMPONENT program)
endif()

# sand_install_program(TARGET DESKTOP_FILE ICON): the program, its launcher, icon and menu entry.
function(sand_install_program target desktop icon)
  if(SAND_PRIVATE_GLFW)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${SAND_PROGRAM_TO_LIB}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${SAND_PROGRAM_DIR} COMPONENT program)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/launchers/${target}.built CONTENT "$<TARGET_FILE:${target}>\n")
  get_filename_component(ICON ${icon} NAME_WE)
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/launcher.sh.in ${CMAKE_BINARY_DIR}/launchers/${target} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/launchers/${target} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
  install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
endfunction()

# The programs open their shader files by name, so other files in the folder do no harm.
install(FILES ${SHADER_SOURCES} DESTINATION ${SAND_DATA_DIR}/shaders COMPONENT program)
