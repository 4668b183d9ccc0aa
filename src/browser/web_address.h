// The browser's one rule for web addresses: the text is parsed as a URL the way browsers parse what is
// typed or linked (WHATWG URL parsing for the http and https schemes), and accepted only when its
// scheme is http or https. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lumenark::browser {

// The parsed address's serialization (scheme and host in lower case, default port dropped, "." and ".."
// path segments resolved, unsafe characters percent-encoded), or nothing when the text is not an http or
// https address.
std::optional<std::string> parse_web_address(std::string_view text);

}  // namespace lumenark::browser
