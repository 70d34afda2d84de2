// Preloaded into the leak-checked runs of the GL tests and programs. The leak checker runs
// after glfwTerminate has unloaded the GL driver and the window decorations: memory that
// their globals still pointed to would then count as leaked, and its stack would name no
// library at all. With dlclose doing nothing, their globals stay in sight until the check.
int dlclose(void* handle)
{
    (void)handle;
    return 0;
}
