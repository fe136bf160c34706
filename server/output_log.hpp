#pragma once

#include <string>
#include <string_view>

namespace zolk {

// Standard output shared by every connection thread: each line is queued whole and a writer thread
// puts the queue out in large writes, so lines are never split, interleaved or lost and a request
// never waits on the terminal. Producers only wait when far more than a burst is queued.
void writeOutputLine(std::string_view line);

// Writes out at once what is still queued for standard output, as the exit-time flush does; for a process
// that ends without running its exit-time handlers.
void flushOutput();

// Standard error, for the rarer reports: written at once, in one piece.
void writeErrorReport(std::string_view report);

// The local date and time as "2006/01/02 - 15:04:05", formatted once per second per thread.
std::string_view localTimestamp();

}  // namespace zolk
