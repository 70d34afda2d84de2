// CPU reference of the step shader's rule (shaders/sand_step.comp): the same cell bits,
// block rule and hash, so after any number of steps it equals the GPU cell for cell, on
// any grid of bytes.
// Used by the tests as the oracle and by the benchmark as the CPU baseline; the program
// itself never runs it.
#pragma once

#include <cstddef>
#include <cstdint>

// Cell bits. A cell is sand exactly when its lowest bit is set; the rest is the step
// shader's own state.
inline constexpr uint8_t kSandBit = 0x01;     // bit 0: sand
inline constexpr int kCounterShift = 1;       // bits 1-3: step counter, block offset in its low bit
inline constexpr uint8_t kCounterMask = 0x07;
inline constexpr int kShadeShift = 4;         // bits 4-7: grain shade, 1 to 15 once given, 0 = none yet
inline constexpr uint8_t kShadeMask = 0x0F;

// One step of a width x height grid stored row after row: reads `current`, writes every
// cell of `next` (which must not alias it).
void sand_model_step(const uint8_t* current, uint8_t* next, int width, int height);

// Number of sand cells among `count` cells.
size_t sand_model_count(const uint8_t* cells, size_t count);
