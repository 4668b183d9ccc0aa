// Marks of start-up, for finding where launch time goes: with LUMENARK_STARTUP_MARKS set in the
// environment, each mark writes "startup-mark <name> <wall-clock ms since the epoch>" as one line to
// standard error, the clock a launcher and a page's performance.timeOrigin share. Without it a mark
// costs one cached check. Any thread.
#pragma once

#include <string_view>

namespace lumenark::shell {

bool startup_marks_on();
void startup_mark(std::string_view name);

}  // namespace lumenark::shell
