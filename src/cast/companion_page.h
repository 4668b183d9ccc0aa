// The page a plain web browser gets instead of the cast routes: it sends the user to the companion
// app and shows the app's web address as text and as a QR symbol (29 x 29 modules, version 3).
// Pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace lumenark::cast {

// The QR symbol of `text` as the page's inline SVG; an error when it does not fit a 29 x 29 symbol.
Result<std::string> qr_svg(std::string_view text);

// The whole companion page for `address`; an error when the address does not fit the QR symbol.
Result<std::string> companion_page(std::string_view address);

}  // namespace lumenark::cast
