// Turns a stored deck file into a PDF with the converters this computer has, and says which it has.
// On Linux that is LibreOffice's `soffice` (headless); PowerPoint and Keynote are never present here,
// so detection answers them absent and they are never tried.
//
// Blocking: every function that runs a program blocks its thread; call them from the runtime's
// blocking pool. Any thread may call them. LibreOffice runs are serialised process-wide: one user
// profile serves one LibreOffice instance, and a second run against it at the same time fails.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lumenark::deck {

enum class DeckConverter { keynote = 0, powerpoint = 1, libreoffice = 2 };

// "keynote", "powerpoint" or "libreoffice".
std::string_view converter_name(DeckConverter converter);

// Which converters are present.
struct DeckApps {
  bool keynote = false;
  bool powerpoint = false;
  bool libreoffice = false;
  bool operator==(const DeckApps&) const = default;
};

// The converters worth trying for a lower-cased extension, in the order they are tried.
std::vector<DeckConverter> candidate_converters(std::string_view ext);

// The first LibreOffice program that exists: /usr/lib/libreoffice/program/soffice, then
// /usr/bin/soffice (or the test override); nothing when neither exists.
std::optional<std::filesystem::path> find_soffice();

// Presence of the three converters. Never fails.
DeckApps detect_deck_apps();

// `path` with every "'" doubled, for use inside a PowerShell single-quoted string.
std::string powershell_quote(const std::filesystem::path& path);

struct ConvertedDeck {
  std::filesystem::path pdf;
  DeckConverter converter = DeckConverter::keynote;
};

// Converts `input` (a file inside `folder`) by the first converter that succeeds; the PDF is left in
// `folder` under the converter's own name (LibreOffice: the input's name with the extension "pdf").
// Errors are the operator's texts: "Could not convert the slides (...). Save the deck as PDF and
// import that instead." when converters were tried and failed, or the Keynote or "No app on this
// computer..." text when none could be tried.
[[nodiscard]] Result<ConvertedDeck> convert_deck_to_pdf(const std::filesystem::path& input,
                                                         const std::filesystem::path& folder,
                                                         std::string_view ext);

// The bodies the blocking pool runs for deck_import and deck_apps.
[[nodiscard]] Result<ConvertedDeck> deck_convert_blocking(std::filesystem::path input, std::filesystem::path folder,
                                                           std::string ext);
DeckApps deck_apps_blocking();

// Test-only: a stand-in LibreOffice program and a shorter conversion limit. Unset fields keep the
// real program and 180 s.
struct ConverterOverrides {
  std::optional<std::filesystem::path> soffice;
  std::optional<std::chrono::seconds> conversion_limit;
};
void set_converter_overrides_for_testing(ConverterOverrides overrides);

}  // namespace lumenark::deck
