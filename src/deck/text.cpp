/*
 * Forwards the deck module's text checks to the shared reader in base/utf8.h, so its callers
 * depend on deck/text.h alone; no state is kept.
 */
#include "deck/text.h"

#include <utility>

#include "base/utf8.h"

namespace lumenark::deck {

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

std::string utf8_or_empty(std::string bytes) { return utf8::is_valid(bytes) ? std::move(bytes) : std::string(); }

std::string to_valid_utf8(std::string_view bytes) { return utf8::to_valid(bytes); }

std::string trim_white_space(std::string_view text) { return utf8::trim_white_space(text); }

}  // namespace lumenark::deck
