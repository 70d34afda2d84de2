# Bring-up test: init_glfw_glad against a fake GLFW, with the real glad loader; no display.
add_fake_glfw_test(bringup_test ${CMAKE_CURRENT_LIST_DIR}/bringup_test.cpp)
gtest_discover_tests(bringup_test)
