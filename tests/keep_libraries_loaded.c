// Preloaded into the sanitizer runs of the GL tests: shared libraries are never unloaded, so
// that at exit LeakSanitizer still sees the memory that the GL driver's own globals hold,
// and can name the library behind each allocation it reports. Unloading the driver at
// glfwTerminate would otherwise turn its live state into leaks with unreadable stacks.
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
