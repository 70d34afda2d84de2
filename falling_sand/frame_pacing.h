// Fixed-step pacing of the simulation: each frame credits the time since the previous one,
// clamped so that a stall is dropped instead of caught up, and pays one step per interval.
#pragma once

// Wall-clock time one simulation step stands for: 360 steps per second.
inline constexpr double kStepInterval = 1.0 / 360.0;
// Most wall-clock time credited in one frame; anything beyond is dropped for good.
inline constexpr double kFrameTimeClamp = 0.25;

// Credits one frame's time to *accumulator and returns how many steps are due now; what
// is left in *accumulator is below one interval. At most 91 steps: 90 for a clamped
// quarter second and one for a carried remainder.
inline int frame_steps_due(double* accumulator, double frameTime)
{
    if (frameTime > kFrameTimeClamp) {
        frameTime = kFrameTimeClamp;
    }
    *accumulator += frameTime;
    int steps = 0;
    while (*accumulator >= kStepInterval) {
        ++steps;
        *accumulator -= kStepInterval;
    }
    return steps;
}
