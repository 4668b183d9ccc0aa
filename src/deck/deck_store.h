// The slide-deck store: one folder per deck under "decks" in the roaming data folder, holding the
// uploaded file as "original.<ext>" and, once converted, "slides.pdf". Also the deck commands'
// bodies as plain functions of the data folder, so the command table and the tests share them.
//
// Threads: the command bodies block (file I/O, and deck_import runs the conversion and waits for it),
// so the commands hand them to the runtime's blocking pool, never the main thread. deck_import,
// deck_keep and deck_delete of one deck id are serialised process-wide; different ids run side by side.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "deck/converter.h"
#include "shell/shell.h"

namespace lumenark::deck {

// ---- Rules -------------------------------------------------------------------------------------

// 1 to 80 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_deck_id(std::string_view id);

// A file name deck_read serves: 1 to 80 bytes of ASCII letters, digits, ".", "-" and "_", not
// starting with ".".
bool is_valid_deck_file_name(std::string_view name);

// "pptx", "ppsx", "ppt", "pps", "key" or "odp" (already lower-cased).
bool is_accepted_extension(std::string_view ext);

// The lower-cased extension of an uploaded file named `file_name` (the x-file-name header; nothing
// when absent). A missing or unusable name counts as "slides.pptx", a name without an extension gives
// "pptx", and a name ending in "." gives the empty extension.
std::string upload_extension(const std::optional<std::string>& file_name);

// A new id: "deck-" and the milliseconds since 1970, never the same twice in this process (a second id
// in the same millisecond takes the next number).
std::string generate_deck_id();

// The x-deck-id header when it is a usable deck id, otherwise a newly generated id.
std::string upload_deck_id(const std::optional<std::string>& header);

// `roaming_data`/decks/`id`; "Unknown deck" when the id breaks the rule, or an error text when the data
// folder is unknown. Does not touch the disk.
[[nodiscard]] Result<std::filesystem::path> deck_dir(const std::string& roaming_data, std::string_view id);

// ---- Answers -----------------------------------------------------------------------------------

struct DeckRecord {
  std::string deck_id;
  std::string ext;
  std::string converter;           // the converter's name, or "lumenark" for a kept deck
  std::optional<std::string> app;  // "powerpoint" / "keynote" when that app could open the deck
  std::string pdf;                 // "slides.pdf", or empty when nothing was converted
  std::uint64_t size = 0;          // bytes uploaded
};

// Keys in the order the front end reads them: deckId, ext, converter, app, pdf, size.
shell::Json to_json(const DeckRecord& record);
// keynote, powerpoint, libreoffice.
shell::Json to_json(const DeckApps& apps);

// ---- Command bodies ------------------------------------------------------------------------------
// Every error is the operator's text (or the file system's).

// Stores the uploaded deck (replacing any deck of the same id) and converts it to "slides.pdf",
// waiting for the converter. A failed conversion removes the deck's folder.
[[nodiscard]] Result<DeckRecord> deck_import(const std::string& roaming_data, const shell::Payload& body,
                                             const shell::Headers& headers);

// Stores the uploaded deck without converting it.
[[nodiscard]] Result<DeckRecord> deck_keep(const std::string& roaming_data, const shell::Payload& body,
                                           const shell::Headers& headers);

// The named file of a deck, whole.
[[nodiscard]] Result<shell::Bytes> deck_read(const std::string& roaming_data, const std::string& deck_id,
                                             const std::string& name);

// Removes a deck with everything in it; a deck that does not exist is no error.
[[nodiscard]] Status deck_delete(const std::string& roaming_data, const std::string& deck_id);

}  // namespace lumenark::deck
