// Fixed-step pacing of the simulation: each frame credits the time since the previous one,
// clamped so that a stall is dropped instead of caught up, and pays one step per interval.
#pragma once

// Wall-clock time one simulation step stands for: 360 steps per second.
inline constexpr double kStepInterval = 1.0 / 360.0;
// Most wall-clock time credited in one frame; anything beyond is dropped for good.
inline constexpr double kFrameTimeClamp = 0.25;

// Credits one frame's time to *accumulator and returns how many steps are due now; what
// is left in *accumulator is below one interval. A clamped quarter second pays 90 steps;
// with the remainder carried in, rounding allows at most one more. The frame time has no
// lower bound.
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
