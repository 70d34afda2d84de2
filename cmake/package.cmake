# `cpack -G DEB`: the Debian package.

# `cpack -G DEB` in the build tree: a Debian 13 package. Its Depends are what dpkg-shlibdeps
# finds the programs linked against (GLFW, the C and C++ runtimes), plus what GLFW and
# libglvnd only load at run time: Mesa's EGL and its driver, and a libdecor plugin for the
# title bar.
set(CPACK_PACKAGE_NAME ${SAND_PACKAGE})
set(CPACK_PACKAGE_VERSION 1.0.0)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Falling sand simulated on the GPU, with a gradient test program")
set(CPACK_PACKAGE_DESCRIPTION "falling_sand steps a 2048 x 2048 grid of sand with an OpenGL 4.3 compute\nshader at 360 steps a second and draws it every frame; gradient_quad draws\nthe same fullscreen triangle with a gradient. Both run on Wayland.")
set(CPACK_PACKAGE_CONTACT "Falling sand maintainers <maintainers@users.noreply.c-seed-d6d6c452.example>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri, libdecor-0-plugin-1-cairo | libdecor-0-plugin-1")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program)
set(CPACK_GENERATOR DEB)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
if(SAND_PRIVATE_GLFW)
  # dpkg knows nothing of the .deps copy, so it could name no package for it.
  file(WRITE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake
    "message(FATAL_ERROR \"The package is built on Debian 13, against its own GLFW 3.4; this build uses the copy in .deps (Debian 12), where cmake --install serves instead.\")\n")
else()
  file(WRITE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake "")
endif()
include(CPack)
