# What the leak-checked test runs of scripts/test.sh need besides the tests themselves.

# Preloaded into the GL tests (see the file). It must not carry the sanitizer runtime.
if(SAND_SANITIZE)
  add_library(keep_libraries_loaded SHARED ${CMAKE_CURRENT_LIST_DIR}/keep_libraries_loaded.c)
  set_target_properties(keep_libraries_loaded PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_options(keep_libraries_loaded PRIVATE -fno-sanitize=all)
  target_link_options(keep_libraries_loaded PRIVATE -fno-sanitize=all)
endif()

# The reader's failures after a successful open, each forced through the linker's --wrap on
# the C library calls that gl_utils makes, so that every one is reached on any file system.
add_fake_glfw_test(reader_failure_test reader_failure_test.cpp)
target_link_libraries(reader_failure_test PRIVATE test_support)
target_link_options(reader_failure_test PRIVATE -Wl,--wrap=fseek -Wl,--wrap=ftell -Wl,--wrap=malloc -Wl,--wrap=fread)
gtest_discover_tests(reader_failure_test DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
