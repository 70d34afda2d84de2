# Bring-up test: init_glfw_glad against a fake GLFW, with the real glad loader; no display.
add_executable(bringup_test
  ${CMAKE_SOURCE_DIR}/common/gl_utils.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fake_glfw.cpp
  ${CMAKE_CURRENT_LIST_DIR}/bringup_test.cpp)
# Headers only from glfw: the fake stands in for the library, so glfw stays off the link line.
target_include_directories(bringup_test PRIVATE
  ${CMAKE_SOURCE_DIR}/common
  $<TARGET_PROPERTY:glfw,INTERFACE_INCLUDE_DIRECTORIES>)
target_link_libraries(bringup_test PRIVATE glad GTest::gtest_main)
gtest_discover_tests(bringup_test)
