#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <stop_token>
#include <system_error>

// Waiting out a file that another program holds open for a moment. On Windows a virus scanner or
// an indexer often opens a file just written, and while it holds it without sharing, renaming,
// replacing or opening that file fails with a sharing violation or access denied. Elsewhere no
// program holds a file that way, and every operation is tried once.
namespace vorn::platform {

// The pauses before the second, third, ... try: growing from 50 ms, 10 seconds in all, which is
// longer than a scanner looks at a file and short enough that a file held for good fails soon.
inline constexpr std::array<std::chrono::milliseconds, 9> heldFilePauses = {
    std::chrono::milliseconds(50),   std::chrono::milliseconds(100),
    std::chrono::milliseconds(200),  std::chrono::milliseconds(400),
    std::chrono::milliseconds(800),  std::chrono::milliseconds(1450),
    std::chrono::milliseconds(2000), std::chrono::milliseconds(2500),
    std::chrono::milliseconds(2500)};

// True when `error`, from an operation of core/platform/file_ops.h or from openFile (its errno in
// std::generic_category), is what a file held by another program gives: on Windows a sharing or
// lock violation or access denied (which a held file gives for some operations, and the C
// runtime gives for all three); never elsewhere.
bool isHeldByAnotherProgram(const std::error_code& error);

// Waits one pause; false, at once, when a stop is requested.
using Pause = std::function<bool(std::chrono::milliseconds pause)>;

// Runs `attempt` (which returns its error, none on success) until it succeeds, fails in a way
// that isHeldByAnotherProgram does not take for a held file, or heldFilePauses are used up,
// pausing before each new try; a stop ends the waiting. Returns the last try's error.
std::error_code retryWhileHeld(const std::function<std::error_code()>& attempt,
                               const std::stop_token& stop = {});

// The same with the pauses made by `pause`, for a caller that waits in its own way.
std::error_code retryWhileHeld(const std::function<std::error_code()>& attempt, const Pause& pause);

} // namespace vorn::platform
