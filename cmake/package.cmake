# `cpack -G DEB` in the build tree: a Debian 13 package, and the documentation that every
# install carries. The package's Depends are what dpkg-shlibdeps finds the programs linked
# against (GLFW, the C and C++ runtimes), plus what GLFW and libglvnd only load at run time:
# Mesa's EGL and its driver, and a libdecor plugin for the title bar.
set(CPACK_PACKAGE_NAME ${SAND_PACKAGE})
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Falling sand simulated on the GPU, with a gradient test program")
set(CPACK_PACKAGE_DESCRIPTION "falling_sand steps a 2048 x 2048 grid of sand with an OpenGL 4.3 compute\nshader at 360 steps a second and draws it every frame; gradient_quad draws\nthe same fullscreen triangle with a gradient. Both run on Wayland.")
set(CPACK_PACKAGE_CONTACT "Falling sand maintainers <maintainers@users.noreply.c-seed-d6d6c452.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not games: Debian puts a game's commands in /usr/games and its pages in section 6, and
# these commands are in bin/ with their pages in section 1.
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri, libdecor-0-plugin-1-cairo | libdecor-0-plugin-1")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The package leaves the install's record and uninstaller to dpkg.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
if(SAND_PRIVATE_GLFW)
  # dpkg knows nothing of the .deps copy, so it could name no package for it. The leading
  # space keeps CMake from wrapping the message: it stays one line.
  file(WRITE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
    "message(FATAL_ERROR \" The package is built on Debian 13, against its GLFW 3.4; this build uses the GLFW copy in .deps (Debian 12): install with cmake --install instead.\")\n")
else()
  file(WRITE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake "")
endif()
include(CPack)

# The packaged programs and what they link are built as Debian builds its own: with this
# release's dpkg-buildflags, every hardening feature on, CPPFLAGS included (CMake never reads
# it from the environment). The build type keeps its own -O and -g. The flags' prefix map
# is the source folder's, so the path of the build leaves no trace in it.
find_program(SAND_DPKG_BUILDFLAGS dpkg-buildflags)
if(SAND_DPKG_BUILDFLAGS AND NOT SAND_SANITIZE)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${SAND_DPKG_BUILDFLAGS}
      --get ${kind} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ${kind} COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(${kind} UNIX_COMMAND "${${kind}}")
    list(FILTER ${kind} EXCLUDE REGEX "^-(O.*|g)$")
  endforeach()
  # The programs and the libraries of ours they link; glfw is the system's.
  foreach(target falling_sand gradient_quad sand_sim gl_utils glad)
    target_compile_options(${target} PRIVATE ${CPPFLAGS} "$<$<COMPILE_LANGUAGE:C>:${CFLAGS}>"
      "$<$<COMPILE_LANGUAGE:CXX>:${CXXFLAGS}>")
    target_link_options(${target} PRIVATE ${LDFLAGS})
  endforeach()
endif()
# Stripped as dh_strip strips: the compilers' .comment section goes too.
install(CODE "if(CMAKE_INSTALL_DO_STRIP)
  foreach(sand_file $<TARGET_FILE_NAME:falling_sand> $<TARGET_FILE_NAME:gradient_quad>)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${SAND_PROGRAM_DIR}/\${sand_file}\" COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endif()" COMPONENT program)

# --- Licence and changelog, in share/doc/falling-sand as Debian lays them out ----------------

# copyright, in Debian's machine-readable format: the packager's debian/copyright, with
# GLFW's licence added where the install carries its copy.
file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/copyright copyright)
if(SAND_PRIVATE_GLFW)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/copyright-glfw glfw_copyright)
  string(APPEND copyright "${glfw_copyright}")
endif()
# Written through a copy that changes the file only when its text changes.
file(WRITE ${CMAKE_BINARY_DIR}/debian/copyright.new "${copyright}")
configure_file(${CMAKE_BINARY_DIR}/debian/copyright.new ${CMAKE_BINARY_DIR}/debian/copyright COPYONLY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_LIST_DIR}/debian/copyright-glfw)

sand_gzip(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${SAND_DOC_DIR} COMPONENT program)
