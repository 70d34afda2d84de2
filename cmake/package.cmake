# `cpack -G DEB` in the build tree, a Debian 13 package, and the documentation every install
# carries. See docs/packaging.md.
set(CPACK_PACKAGE_NAME ${SAND_PACKAGE})
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Falling sand simulated on the GPU, with a gradient test program")
set(CPACK_PACKAGE_DESCRIPTION "falling_sand steps a 2048 x 2048 grid of sand with an OpenGL 4.3 compute\nshader at 360 steps a second and draws it every frame; gradient_quad draws\nthe same fullscreen triangle with a gradient. Both run on Wayland.")
set(CPACK_PACKAGE_CONTACT "Falling sand maintainers <maintainers@users.noreply.c-seed-d6d6c452.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Not games: those have their commands in /usr/games and pages in man6; these, bin/ and man1.
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Beside what dpkg-shlibdeps finds linked: what GLFW and libglvnd load only at run time.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri, libdecor-0-plugin-1-cairo | libdecor-0-plugin-1")
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
# The package leaves the install's record and uninstaller to dpkg.
set(CPACK_COMPONENTS_ALL program)
set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
file(WRITE ${CPACK_PROJECT_CONFIG_FILE} "")
if(SAND_PRIVATE_GLFW)
  # dpkg could name no package for the .deps copy. A leading space keeps the message one line.
  file(APPEND ${CPACK_PROJECT_CONFIG_FILE}
    "message(FATAL_ERROR \" The package is built on Debian 13, against its GLFW 3.4; this build uses the GLFW copy in .deps (Debian 12): install with cmake --install instead.\")\n")
endif()
include(CPack)

# The programs and the libraries of ours they link (not the prebuilt glfw) get this release's
# Debian flags, hardening=+all, CPPFLAGS too (CMake never reads it); -O and -g stay the build
# type's. Asked in the source folder, they map it to . (-ffile-prefix-map): no build path stays.
find_program(SAND_DPKG_BUILDFLAGS dpkg-buildflags)
if(SAND_DPKG_BUILDFLAGS AND NOT SAND_SANITIZE)
  foreach(kind CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all ${SAND_DPKG_BUILDFLAGS}
      --get ${kind} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE ${kind} COMMAND_ERROR_IS_FATAL ANY)
    separate_arguments(${kind} UNIX_COMMAND "${${kind}}")
    list(FILTER ${kind} EXCLUDE REGEX "^-(O.*|g)$")
  endforeach()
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

# share/doc/falling-sand as Debian lays it out: changelog.gz, and copyright (machine-readable),
# the packager's debian/copyright with GLFW's licence added where the install carries its copy.
file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/copyright copyright)
if(SAND_PRIVATE_GLFW)
  file(READ ${CMAKE_CURRENT_LIST_DIR}/debian/copyright-glfw glfw_copyright)
  string(APPEND copyright "${glfw_copyright}")
endif()
# Rewritten only when its text changes (which holds no generator expression to expand).
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/debian/copyright CONTENT "${copyright}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/debian/copyright ${CMAKE_CURRENT_LIST_DIR}/debian/copyright-glfw)

sand_gzip(${CMAKE_CURRENT_LIST_DIR}/debian/changelog ${CMAKE_BINARY_DIR}/debian/changelog.gz)
add_custom_target(package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
  DESTINATION ${SAND_DOC_DIR} COMPONENT program)
