# How `cmake --install` lays the programs out. Included before the programs' folders, whose
# CMakeLists call sand_install_program.

# `cmake --install build --prefix P` works for any P: the programs go to a folder of their
# own, a launcher for each to bin/ that enters the data folder (the shaders' parent) and
# runs the program there, since the programs read "shaders/..." from the working directory.
# Everything is found relative to the launcher, so nothing depends on the configured prefix,
# and a staged install (DESTDIR) runs where it was staged.
include(GNUInstallDirs)
set(SAND_PACKAGE falling-sand)
set(SAND_PROGRAM_DIR ${CMAKE_INSTALL_LIBEXECDIR}/${SAND_PACKAGE})
set(SAND_DATA_DIR ${CMAKE_INSTALL_DATADIR}/${SAND_PACKAGE})
set(SAND_PRIVATE_LIB_DIR ${CMAKE_INSTALL_LIBDIR}/${SAND_PACKAGE})
set(SAND_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/${SAND_PACKAGE})
foreach(dir BINDIR LIBEXECDIR DATADIR LIBDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    message(FATAL_ERROR "CMAKE_INSTALL_${dir} must be relative to the prefix, so that the launchers find the programs")
  endif()
endforeach()
file(RELATIVE_PATH SAND_BIN_TO_PREFIX /p/${CMAKE_INSTALL_BINDIR} /p)
file(RELATIVE_PATH SAND_PROGRAM_TO_LIB /p/${SAND_PROGRAM_DIR} /p/${SAND_PRIVATE_LIB_DIR})

# The install's record and uninstaller (cmake/install_record.cmake says what they hold).
# The first install step tries the whole install in a private folder and prepares both
# before anything goes into the prefix; the last one (cmake/uninstaller.cmake) completes
# them. Only a full install keeps them; a package (a component install) leaves both to dpkg.
set(SAND_RECORD ${SAND_DATA_DIR}/installed-files)
set(SAND_UNINSTALLER ${SAND_DATA_DIR}/uninstall.sh)
string(JOIN "\" \"" own_dirs ${SAND_DATA_DIR}/shaders ${SAND_DATA_DIR} ${SAND_PROGRAM_DIR} ${SAND_PRIVATE_LIB_DIR} ${SAND_DOC_DIR})
install(CODE "set(SAND_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
set(SAND_RECORD \"${SAND_RECORD}\")
set(SAND_UNINSTALLER \"${SAND_UNINSTALLER}\")
set(SAND_UNINSTALL_TEMPLATE \"${CMAKE_BINARY_DIR}/launchers/uninstall.sh.in\")
set(SAND_OWN_DIRS \"${own_dirs}\")" COMPONENT record)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_begin.cmake COMPONENT record)
install(CODE "if(SAND_INSTALL_STOP)
  message(FATAL_ERROR \"\${SAND_INSTALL_STOP}\")
endif()" COMPONENT record)

# GLFW from .deps (Debian 12) is not a system library: an install carries that copy in its
# own library folder, and the programs find it there through their RPATH.
get_target_property(SAND_GLFW_LIBRARY glfw LOCATION)
file(REAL_PATH "${SAND_GLFW_LIBRARY}" SAND_GLFW_LIBRARY)
string(FIND "${SAND_GLFW_LIBRARY}" "${CMAKE_SOURCE_DIR}/.deps/" at)
if(at EQUAL 0)
  set(SAND_PRIVATE_GLFW ON)
  get_target_property(SAND_GLFW_SONAME glfw IMPORTED_SONAME_NONE)
  if(NOT SAND_GLFW_SONAME)
    set(SAND_GLFW_SONAME libglfw.so.3)
  endif()
  install(FILES ${SAND_GLFW_LIBRARY} DESTINATION ${SAND_PRIVATE_LIB_DIR} RENAME ${SAND_GLFW_SONAME}
    COMPONENT program)
else()
  set(SAND_PRIVATE_GLFW OFF)
endif()

# sand_install_program(TARGET DESKTOP_FILE ICON): the program, its launcher under the
# program's own name, its menu entry and its icon.
function(sand_install_program target desktop icon)
  if(SAND_PRIVATE_GLFW)
    set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${SAND_PROGRAM_TO_LIB}")
  endif()
  install(TARGETS ${target} RUNTIME DESTINATION ${SAND_PROGRAM_DIR} COMPONENT program)
  set(PROGRAM ${target})
  set(BIN_TO_PREFIX ${SAND_BIN_TO_PREFIX})
  set(DATA_DIR ${SAND_DATA_DIR})
  set(PROGRAM_DIR ${SAND_PROGRAM_DIR})
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/launcher.sh.in ${CMAKE_BINARY_DIR}/launchers/${target} @ONLY)
  install(PROGRAMS ${CMAKE_BINARY_DIR}/launchers/${target} DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
  install(FILES ${desktop} DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT program)
  install(FILES ${icon} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT program)
endfunction()

# The programs open their shader files by name, so other files in the folder do no harm.
install(FILES ${SHADER_SOURCES} DESTINATION ${SAND_DATA_DIR}/shaders COMPONENT program)
