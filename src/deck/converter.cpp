/*
 * Turns a slide deck into a PDF by running an office program installed on the computer. The file
 * extension picks the programs and their order; those not found are skipped, and the first that
 * delivers a file ends the search. Failed attempts are collected into one message, with separate
 * advice when nothing could be tried. Overrides set by tests replace the LibreOffice path and the
 * time limit, and are read afresh as a copy on each use.
 */
#include "deck/converter.h"

#include <mutex>
#include <system_error>

#include "deck/converter_platform.h"
#include "deck/hidden_process.h"
#include "deck/text.h"

namespace lumenark::deck {
namespace fs = std::filesystem;
namespace {

// Applies to each program run, not to the whole conversion: a deck tried with PowerPoint and then
// LibreOffice may take 360 seconds.
constexpr std::chrono::seconds kConversionLimit{180};

std::mutex overrides_mutex;
ConverterOverrides overrides;  // guarded by overrides_mutex

// One LibreOffice profile serves one instance at a time: a second run beside a first fails, so every
// run in this process waits its turn.
std::mutex soffice_run_mutex;

// Hands out a copy, so the lock is not held while a conversion runs.
ConverterOverrides current_overrides() {
  std::lock_guard<std::mutex> lock(overrides_mutex);
  return overrides;
}

// Uses the error-code form, so a path that cannot be examined counts as absent instead of
// throwing. A folder passes as well as a file.
bool metadata_readable(const fs::path& path) {
  std::error_code ec;
  fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

// 'Stop' makes a failing step end the script instead of running on to the next. PowerPoint is told
// to quit only if no presentation was open before and none is left, so a session the user already
// has open survives.
std::string script_for_powerpoint(const fs::path& input, const fs::path& target) {
  return "$ErrorActionPreference = 'Stop'; $ppt = New-Object -ComObject PowerPoint.Application; "
         "$had = $ppt.Presentations.Count; $pres = $ppt.Presentations.Open('" +
         powershell_quote(input) + "', -1, 0, 0); $pres.SaveAs('" + powershell_quote(target) +
         "', 32); $pres.Close(); if ($had -eq 0 -and $ppt.Presentations.Count -eq 0) { $ppt.Quit() }";
}

Result<fs::path> convert_with_powerpoint(const fs::path& input, const fs::path& target, std::chrono::seconds limit) {
  LUMENARK_RETURN_IF_ERROR(run_hidden_process(
      {"powershell", "-NoProfile", "-NonInteractive", "-Command", script_for_powerpoint(input, target)}, limit));
  // A run that reports no error is not proof of a result, so the file itself is looked for.
  if (!metadata_readable(target)) return fail("PowerPoint made no PDF");
  return target;
}

Result<fs::path> convert_with_libreoffice(const fs::path& soffice, const fs::path& input, const fs::path& folder,
                                          std::chrono::seconds limit) {
  {
    // Held for the run only. Waiting for the lock comes before the process starts, so a queued
    // deck can take longer than `limit` in all.
    std::lock_guard<std::mutex> lock(soffice_run_mutex);
    LUMENARK_RETURN_IF_ERROR(run_hidden_process(
        {soffice.string(), "--headless", "--norestore", "--convert-to", "pdf", "--outdir", folder.string(),
         input.string()},
        limit));
  }
  fs::path produced = input;
  produced.replace_extension("pdf");
  if (!metadata_readable(produced)) return fail("LibreOffice made no PDF");
  return produced;
}

}  // namespace

std::string_view converter_name(DeckConverter converter) {
  switch (converter) {
    case DeckConverter::keynote:
      return "keynote";
    case DeckConverter::powerpoint:
      return "powerpoint";
    case DeckConverter::libreoffice:
      return "libreoffice";
  }
  return "";
}

// Expects the extension in lower case and without a dot; anything but "key" and "odp", even an
// empty text, gets the general order.
std::vector<DeckConverter> candidate_converters(std::string_view ext) {
  if (ext == "key") return {DeckConverter::keynote};
  if (ext == "odp") return {DeckConverter::libreoffice, DeckConverter::powerpoint};
  return {DeckConverter::powerpoint, DeckConverter::keynote, DeckConverter::libreoffice};
}

std::optional<fs::path> find_soffice() {
  if (auto stand_in = current_overrides().soffice) {
    if (metadata_readable(*stand_in)) return stand_in;
    // No fallback to the usual places: a test can point to a missing file to act as a computer
    // without LibreOffice.
    return std::nullopt;
  }
  for (const fs::path& location : soffice_locations()) {
    if (metadata_readable(location)) return location;
  }
  return std::nullopt;
}

DeckApps detect_deck_apps() {
  DeckApps apps;
  apps.libreoffice = find_soffice().has_value();
  apps.powerpoint = powerpoint_present();
  apps.keynote = false;
  return apps;
}

std::string powershell_quote(const fs::path& path) {
  std::string text = to_valid_utf8(path.string());
  std::string quoted;
  quoted.reserve(text.size());
  for (char c : text) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  return quoted;
}

Result<ConvertedDeck> convert_deck_to_pdf(const fs::path& input, const fs::path& folder, std::string_view ext) {
  const std::chrono::seconds limit = current_overrides().conversion_limit.value_or(kConversionLimit);
  const fs::path powerpoint_target = folder / "converted-slides.pdf";
  const DeckApps apps = detect_deck_apps();

  std::vector<std::string> failures;
  for (DeckConverter converter : candidate_converters(ext)) {
    // Placeholder only; each case either replaces it or uses `continue`, which moves on to the
    // next converter without recording a failure.
    Result<fs::path> attempt = fail("");
    switch (converter) {
      case DeckConverter::keynote:
        continue;  // never present here
      case DeckConverter::powerpoint:
        if (!apps.powerpoint) continue;
        attempt = convert_with_powerpoint(input, powerpoint_target, limit);
        break;
      case DeckConverter::libreoffice: {
        if (!apps.libreoffice) continue;
        // Asked again: it may have gone since detection, and then it is simply skipped.
        std::optional<fs::path> soffice = find_soffice();
        if (!soffice) continue;
        attempt = convert_with_libreoffice(*soffice, input, folder, limit);
        break;
      }
    }
    if (attempt.ok()) return ConvertedDeck{std::move(attempt).value(), converter};
    // Only programs that really ran get here, so an empty list later means that nothing could be
    // tried. Two failures read "powerpoint: ...; libreoffice: ...".
    failures.push_back(std::string(converter_name(converter)) + ": " + attempt.message());
  }

  if (!failures.empty()) {
    std::string joined;
    for (const std::string& entry : failures) {
      if (!joined.empty()) joined += "; ";
      joined += entry;
    }
    return fail("Could not convert the slides (" + joined + "). Save the deck as PDF and import that instead.");
  }
  // Keynote is the only candidate for "key" and the loop skips it, so such a deck always ends
  // here.
  if (ext == "key") {
    return fail(
        "Keynote isn't on this computer, and only Keynote can open this file. Save the deck as PDF or PowerPoint "
        "and import that.");
  }
  return fail(
      "No app on this computer can open this file. Install LibreOffice (free), or save the deck as PDF and import "
      "that.");
}

// Does not return until the conversion is over, which can take minutes, so it does not belong on a
// thread that must stay responsive.
Result<ConvertedDeck> deck_convert_blocking(fs::path input, fs::path folder, std::string ext) {
  return convert_deck_to_pdf(input, folder, ext);
}

DeckApps deck_apps_blocking() { return detect_deck_apps(); }

// Replaces the whole set rather than merging: an empty limit or LibreOffice path brings back the
// built-in behaviour. A conversion already running keeps the limit it read at its start.
void set_converter_overrides_for_testing(ConverterOverrides replacement) {
  std::lock_guard<std::mutex> lock(overrides_mutex);
  overrides = std::move(replacement);
}

}  // namespace lumenark::deck
