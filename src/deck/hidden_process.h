// Runs an outside program without a terminal or window of its own, captures what it writes and ends it
// when it runs past a time limit. Used by the deck converters; nothing deck-specific lives here.
//
// Blocking: the calling thread polls the child every 40 ms, so call it from a blocking pool, never from
// the main thread. Any thread may call it; runs share nothing.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/result.h"

namespace lumenark::deck {

// Runs `command` (the program, found on PATH when it has no "/", then its arguments; no shell is
// involved) with standard input from /dev/null and the caller's environment and working folder. The
// child leads a process group of its own, so that a program that starts helpers (a launcher script)
// is ended whole when it runs too long.
//
// Answers the child's standard output, trimmed of white space at both ends, when it exits with code 0.
// Errors: the system's text when it cannot start; "took too long" when it runs more than `limit`
// (the whole group is killed); "exited with exit code: N: <standard error, trimmed>" for a non-zero
// exit; "exited with signal: N: <standard error, trimmed>" when a signal ended it.
// Output that is not valid UTF-8 counts as empty text.
// REQUIRES: !command.empty()
[[nodiscard]] Result<std::string> run_hidden_process(const std::vector<std::string>& command,
                                                     std::chrono::seconds limit);

}  // namespace lumenark::deck
