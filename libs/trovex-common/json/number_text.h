// The engine's text form of a 64-bit float, shared by the JSON reader's error texts and the debug
// texts of terms: the shortest decimal that reads back to the same value, with at least one digit
// after the point ("1.0", "-0.0", "0.001"), switching to exponent form ("1e16", "1.5e-5") when the
// magnitude is at least 1e16 or below 1e-4; "inf", "-inf" and "NaN" otherwise. Pure; any thread.
#pragma once

#include <string>

namespace trovex {

std::string format_f64_shortest(double value);

}  // namespace trovex
