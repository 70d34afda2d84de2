// The frame pacing: 360 steps per simulated second, at most a quarter second credited per
// frame, the remainder carried from frame to frame.
#include "frame_pacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

TEST(FramePacing, StepsDueForOneFrameFromAnEmptyAccumulator)
{
    struct Case {
        double frameTime;
        int steps;
    };
    const Case cases[] = {
        {0.0, 0},
        {-0.5, 0},                          // no lower bound: a clock going back runs nothing
        {kStepInterval, 1},
        {kStepInterval * 0.999999, 0},
        {kStepInterval * 2.0, 2},
        {kStepInterval * 36.5, 36},
        {0.25, 90},
        {0.2500001, 90},
        {1.0, 90},
        {10.0, 90},
        {1e9, 90},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frameTime);
        double accumulator = 0.0;
        EXPECT_EQ(frame_steps_due(&accumulator, c.frameTime), c.steps);
        EXPECT_LT(accumulator, kStepInterval);
    }
}

TEST(FramePacing, CarriesTheRemainder)
{
    double accumulator = 0.0;
    EXPECT_EQ(frame_steps_due(&accumulator, kStepInterval), 1);
    EXPECT_EQ(accumulator, 0.0);

    accumulator = 0.0;
    const double almost = kStepInterval * 0.75;
    EXPECT_EQ(frame_steps_due(&accumulator, almost), 0);
    EXPECT_EQ(accumulator, almost);
    EXPECT_EQ(frame_steps_due(&accumulator, almost), 1);
    EXPECT_NEAR(accumulator, kStepInterval * 0.5, 1e-15);
}

TEST(FramePacing, NeverMoreThan91StepsInAFrame)
{
    // A remainder just under one interval plus a clamped stall.
    double accumulator = kStepInterval * (1.0 - 1e-9);
    int steps = frame_steps_due(&accumulator, 5.0);
    EXPECT_GE(steps, 90);
    EXPECT_LE(steps, 91);
}

TEST(FramePacing, KeepsPaceWithTheClockAndDropsStalls)
{
    // Ten simulated minutes of uneven frames (1 ms to 60 ms): 360 steps a second, and no
    // frame ever credited beyond the clamp.
    uint32_t random = 12345;
    double accumulator = 0.0;
    double clock = 0.0;
    long steps = 0;
    int mostInAFrame = 0;
    while (clock < 600.0) {
        random = random * 1664525u + 1013904223u;
        double frameTime = 0.001 + 0.059 * (double)(random >> 8) / (double)(1u << 24);
        clock += frameTime;
        int due = frame_steps_due(&accumulator, frameTime);
        steps += due;
        mostInAFrame = std::max(mostInAFrame, due);
    }
    EXPECT_NEAR((double)steps, clock * 360.0, 1.0);
    EXPECT_LE(mostInAFrame, 22);

    // A 3 s stall is credited as 0.25 s, after which pacing goes on as before.
    long before = steps;
    steps += frame_steps_due(&accumulator, 3.0);
    EXPECT_LE(steps - before, 91);
    for (int i = 0; i < 360; ++i) {
        steps += frame_steps_due(&accumulator, kStepInterval);
    }
    EXPECT_LE(steps - before, 91 + 360);
    EXPECT_GE(steps - before, 90 + 359);
}
