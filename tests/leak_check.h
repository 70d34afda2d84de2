// For tests whose child processes end in exit(1).
#pragma once

// The environment entry that turns the leak check off in such a child. There the builders
// end the process by design with their texts, shaders, window and GL state still held (and
// Mesa 25 loses memory in a failed link), so a leak report would only bury the message and
// the output that the test checks. Every process that returns keeps its check.
inline constexpr const char* kNoLeakCheckAtExit1 = "LSAN_OPTIONS=detect_leaks=0";
