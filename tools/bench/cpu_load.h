// How busy the machine was around a measurement, from /proc: the CPU time this process
// used (llvmpipe's threads included) and what everything else took meanwhile. Figures of a
// software GL driver mean little when other work shares the cores, so the benchmarks print it.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstring>
#include <unistd.h>

struct CpuSample {
    double wall = 0.0;      // seconds
    double busy = 0.0;      // machine-wide busy CPU seconds (user, nice, system, irq, softirq)
    double steal = 0.0;     // CPU seconds the hypervisor gave to others
    double self = 0.0;      // this process's user + system CPU seconds
};

inline CpuSample cpu_sample()
{
    CpuSample s;
    s.wall = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    double tick = (double)sysconf(_SC_CLK_TCK);

    if (FILE* f = fopen("/proc/stat", "r")) {
        unsigned long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
                           steal = 0;
        if (fscanf(f, "cpu %llu %llu %llu %llu %llu %llu %llu %llu", &user, &nice, &system, &idle,
                   &iowait, &irq, &softirq, &steal) == 8) {
            s.busy = (double)(user + nice + system + irq + softirq) / tick;
            s.steal = (double)steal / tick;
        }
        fclose(f);
    }
    if (FILE* f = fopen("/proc/self/stat", "r")) {
        char line[1024] = "";
        if (fgets(line, sizeof line, f)) {
            // Fields after the command name, which ends at the last ')': state is field 3,
            // utime and stime are fields 14 and 15.
            const char* p = strrchr(line, ')');
            unsigned long long utime = 0, stime = 0;
            if (p && sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime,
                            &stime) == 2) {
                s.self = (double)(utime + stime) / tick;
            }
        }
        fclose(f);
    }
    return s;
}

// One line: cores used on average by this process and by everything else between two
// samples, with a warning when others took more than one core.
inline void print_cpu_load(const CpuSample& a, const CpuSample& b, const char* label)
{
    double wall = b.wall - a.wall;
    if (wall <= 0.0) {
        return;
    }
    double self = (b.self - a.self) / wall;
    double others = ((b.busy - a.busy) - (b.self - a.self)) / wall;
    double steal = (b.steal - a.steal) / wall;
    printf("%s: this process %.1f cores on average, all others %.1f (the session's weston and"
           " Xvfb included), steal %.1f%s\n",
           label, self, others < 0.0 ? 0.0 : others, steal,
           others > 1.0 ? "  -- other work shared the machine: figures are low and noisy" : "");
}
