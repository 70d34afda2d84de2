// Preloaded into a real program by the end-to-end tests (LD_PRELOAD): GLFW's clock stands
// at 0 until the process receives SIGUSR1 and runs on from 0 after that. While it stands,
// falling_sand runs no step, so its pictures show the initial grid however long the test
// takes to look at them.
#include <dlfcn.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>

static volatile sig_atomic_t g_released = 0;
static double g_releasedAt = -1.0;

static void release_clock(int)
{
    g_released = 1;
}

__attribute__((constructor)) static void hold_clock()
{
    struct sigaction action {};
    action.sa_handler = release_clock;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
}

extern "C" double glfwGetTime(void)
{
    static double (*real)(void) = (double (*)(void))dlsym(RTLD_NEXT, "glfwGetTime");
    if (!real) {
        fprintf(stderr, "held_clock: GLFW's glfwGetTime not found\n");
        abort();
    }
    if (!g_released) {
        return 0.0;
    }
    double now = real();
    if (g_releasedAt < 0.0) {
        g_releasedAt = now;
    }
    return now - g_releasedAt;
}
