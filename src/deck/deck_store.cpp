/*
 * Keeps uploaded slide decks on disk, one folder per deck id under <roaming_data>/decks. Import
 * and keep share the same first steps: check_upload settles extension, id and folder from the
 * headers, a DeckGuard takes the id's mutex, and store_original replaces the folder's contents.
 * Import then converts the original and leaves the result as slides.pdf, while keep stops at the
 * original. Read and delete find the folder again from the id, through the same deck_dir check.
 */
#include "deck/deck_store.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>

namespace lumenark::deck {
namespace fs = std::filesystem;
namespace {

// Limit for deck ids and file names alike: 80 bytes pass, 81 do not.
constexpr std::size_t kMaxNameBytes = 80;
constexpr std::string_view kDefaultFileName = "slides.pptx";

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Visible ASCII (32 to 126) or tab: what a header value must be to count as text here.
bool is_visible_ascii(std::string_view text) {
  for (char c : text) {
    // Plain char may be signed, which would make bytes from 128 up negative; the cast keeps the
    // range test on 0 to 255.
    auto b = static_cast<unsigned char>(c);
    if (!(b == '\t' || (b >= 32 && b <= 126))) return false;
  }
  return true;
}

std::optional<std::string> header(const shell::Headers& headers, const std::string& name) {
  auto it = headers.find(name);
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

std::string system_text(int error_number) { return std::strerror(error_number); }

// Creates or truncates the file and loops, since write may take fewer bytes than asked. On failure
// a partly written file stays behind. An empty upload skips the loop and leaves an empty file.
Status write_file(const fs::path& path, const shell::Bytes& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(system_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // close may change errno, so the write's error is saved first.
      int e = errno;
      ::close(fd);
      return fail(system_text(e));
    }
    done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write at close, so its result counts as well.
  if (::close(fd) != 0) return fail(system_text(errno));
  return ok_status();
}

// Reads in 64 KiB pieces until read answers 0, so the size need not be known beforehand. An
// interrupted read is retried; another error drops what was read so far.
Result<shell::Bytes> read_file(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(system_text(errno));
  shell::Bytes bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      bytes.insert(bytes.end(), buffer, buffer + n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      int e = errno;
      ::close(fd);
      return fail(system_text(e));
    }
  }
  ::close(fd);
  return bytes;
}

// One mutex per deck id in use, so that import, keep and delete of one deck never interleave (a
// delete in the middle of an import would leave a half-made folder or a conversion writing into
// nothing). Entries go once no call holds them.
class DeckLocks {
 public:
  // Answers the mutex for this id, shared with whoever holds or waits for it now. The map has weak
  // pointers, so the caller's shared_ptr is what keeps the mutex alive. Expired entries are swept
  // on each call, which bounds the map by the ids in use plus those released since the last call.
  std::shared_ptr<std::mutex> for_id(const std::string& id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = locks_.begin(); it != locks_.end();) {
      it = it->second.expired() ? locks_.erase(it) : std::next(it);
    }
    // A new id gets an empty weak_ptr here, whose lock() answers null, so new and expired entries
    // take the same path.
    std::weak_ptr<std::mutex>& slot = locks_[id];
    std::shared_ptr<std::mutex> held = slot.lock();
    if (!held) {
      held = std::make_shared<std::mutex>();
      slot = held;
    }
    return held;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::weak_ptr<std::mutex>> locks_;  // guarded by mutex_
};

DeckLocks& deck_locks() {
  static DeckLocks locks;
  return locks;
}

// Holds the deck id's mutex for the lifetime of the guard.
class DeckGuard {
 public:
  // mutex_ must be declared before lock_: it is initialised first, and on destruction lock_
  // unlocks before the last reference to the mutex can go. Taking a second guard for the same id
  // on one thread would deadlock.
  explicit DeckGuard(const std::string& id) : mutex_(deck_locks().for_id(id)), lock_(*mutex_) {}

 private:
  std::shared_ptr<std::mutex> mutex_;
  std::unique_lock<std::mutex> lock_;
};

struct Upload {
  std::string ext;
  std::string deck_id;
  fs::path folder;
};

// Steps shared by deck_import and deck_keep: the body's kind, the extension, the id and the folder.
Result<Upload> check_upload(const std::string& roaming_data, const shell::Payload& body,
                            const shell::Headers& headers) {
  if (!std::holds_alternative<shell::Bytes>(body)) return fail("Expected the file's bytes");
  Upload upload;
  // Checks run from body to extension to id, and nothing on disk is touched until they pass.
  upload.ext = upload_extension(header(headers, "x-file-name"));
  if (!is_accepted_extension(upload.ext)) return fail("Unsupported slide file: ." + upload.ext);
  upload.deck_id = upload_deck_id(header(headers, "x-deck-id"));
  LUMENARK_ASSIGN_OR_RETURN(upload.folder, deck_dir(roaming_data, upload.deck_id));
  return upload;
}

// Empties the deck's folder and writes the upload as "original.<ext>"; answers that file's path.
// REQUIRES: the deck id's guard is held.
Result<fs::path> store_original(const Upload& upload, const shell::Bytes& bytes) {
  std::error_code ec;
  fs::remove_all(upload.folder, ec);  // a folder that is not there is fine
  ec.clear();
  fs::create_directories(upload.folder, ec);
  if (ec) return fail(ec.message());
  fs::path original = upload.folder / ("original." + upload.ext);
  LUMENARK_RETURN_IF_ERROR(write_file(original, bytes));
  return original;
}

// Names the presentation app present here that goes with the file's format. It is independent of
// the converter used: a pptx converted by LibreOffice has no app unless PowerPoint is present, and
// odp has none.
std::optional<std::string> app_for(std::string_view ext, const DeckApps& apps) {
  bool powerpoint_file = ext == "pptx" || ext == "ppsx" || ext == "ppt" || ext == "pps";
  if (powerpoint_file && apps.powerpoint) return "powerpoint";
  if (ext == "key" && apps.keynote) return "keynote";
  return std::nullopt;
}

}  // namespace

// Neither dots nor separators pass, so a valid id is a single folder name and can be neither "."
// nor "..".
bool is_valid_deck_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxNameBytes) return false;
  for (char c : id) {
    if (!(is_ascii_alnum(c) || c == '-' || c == '_')) return false;
  }
  return true;
}

// Dots are allowed here for the extension, but not in front, which rules out ".", ".." and hidden
// files; separators are refused too.
bool is_valid_deck_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameBytes || name.front() == '.') return false;
  for (char c : name) {
    if (!(is_ascii_alnum(c) || c == '.' || c == '-' || c == '_')) return false;
  }
  return true;
}

bool is_accepted_extension(std::string_view ext) {
  return ext == "pptx" || ext == "ppsx" || ext == "ppt" || ext == "pps" || ext == "key" || ext == "odp";
}

// Takes the text after the last dot of the last path component, in lower case:
// "C:\decks\Talk.PPTX" gives "pptx". A header that is absent or not visible ASCII counts as
// slides.pptx. "notes." gives an empty extension, which is_accepted_extension then refuses.
std::string upload_extension(const std::optional<std::string>& file_name) {
  std::string_view name = kDefaultFileName;
  if (file_name && is_visible_ascii(*file_name)) name = *file_name;

  std::size_t slash = name.find_last_of("/\\");
  std::string_view component = slash == std::string_view::npos ? name : name.substr(slash + 1);
  std::size_t dot = component.rfind('.');
  // No dot ("talk") or just a leading one (".odp") means there is no extension, so pptx is
  // assumed. ".." needs its own test because its last dot is at index 1, not 0.
  if (component == ".." || dot == std::string_view::npos || dot == 0) return "pptx";

  std::string ext(component.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string generate_deck_id() {
  // Two uploads in one millisecond must not share a folder, so each id is at least one past the last.
  static std::atomic<std::uint64_t> lowest_free{0};
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge id if cast.
  std::uint64_t now = ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
  std::uint64_t floor = lowest_free.load();
  std::uint64_t next;
  // A failed exchange reloads floor, so next is worked out again from the newest value. Two calls
  // at ms 1000 give 1000, leaving 1001 as the lowest free, and then 1001. The counter starts at 0
  // in each process, so uniqueness across restarts rests on the clock.
  do {
    next = std::max(now, floor);
  } while (!lowest_free.compare_exchange_weak(floor, next + 1));
  return "deck-" + std::to_string(next);
}

// An id that does not pass is replaced by a generated one, not refused, so callers must use the id
// in the answer.
std::string upload_deck_id(const std::optional<std::string>& header_value) {
  if (header_value && is_visible_ascii(*header_value) && is_valid_deck_id(*header_value)) return *header_value;
  return generate_deck_id();
}

// Builds the path without touching the disk; the id is checked before it becomes part of the path.
Result<fs::path> deck_dir(const std::string& roaming_data, std::string_view id) {
  if (!is_valid_deck_id(id)) return fail("Unknown deck");
  if (roaming_data.empty()) return fail("The application data folder is unknown");
  return fs::path(roaming_data) / "decks" / std::string(id);
}

shell::Json to_json(const DeckRecord& record) {
  shell::Json json;
  json["deckId"] = record.deck_id;
  json["ext"] = record.ext;
  json["converter"] = record.converter;
  json["app"] = record.app ? shell::Json(*record.app) : shell::Json(nullptr);
  json["pdf"] = record.pdf;
  json["size"] = record.size;
  return json;
}

shell::Json to_json(const DeckApps& apps) {
  shell::Json json;
  json["keynote"] = apps.keynote;
  json["powerpoint"] = apps.powerpoint;
  json["libreoffice"] = apps.libreoffice;
  return json;
}

// Stores the upload, converts it and answers the record. Uploading under an existing id replaces
// that deck, old PDF included.
Result<DeckRecord> deck_import(const std::string& roaming_data, const shell::Payload& body,
                               const shell::Headers& headers) {
  LUMENARK_ASSIGN_OR_RETURN(Upload upload, check_upload(roaming_data, body, headers));
  const shell::Bytes& bytes = std::get<shell::Bytes>(body);
  // Held to the end of the function, conversion included, so a second call for this id waits until
  // the first is done.
  DeckGuard guard(upload.deck_id);
  LUMENARK_ASSIGN_OR_RETURN(fs::path original, store_original(upload, bytes));

  Result<ConvertedDeck> converted = deck_convert_blocking(original, upload.folder, upload.ext);
  if (!converted.ok()) {
    std::error_code ec;
    // The original goes too, so a failed conversion leaves no deck behind; the conversion's own
    // error is the one answered.
    fs::remove_all(upload.folder, ec);
    return converted.error();
  }
  const ConvertedDeck& made = converted.value();

  const fs::path slides = upload.folder / "slides.pdf";
  // LibreOffice names its PDF after the input, original.pdf; the rename gives readers one fixed
  // name whichever converter made it.
  if (made.pdf != slides) {
    std::error_code ec;
    fs::rename(made.pdf, slides, ec);
    if (ec) return fail(ec.message());
  }

  DeckRecord record;
  record.deck_id = upload.deck_id;
  record.ext = upload.ext;
  record.converter = std::string(converter_name(made.converter));
  record.app = app_for(upload.ext, detect_deck_apps());
  record.pdf = "slides.pdf";
  record.size = bytes.size();
  return record;
}

// Same steps as deck_import up to the stored original, but with no conversion: pdf is empty and
// app stays unset, which to_json turns into null.
Result<DeckRecord> deck_keep(const std::string& roaming_data, const shell::Payload& body,
                             const shell::Headers& headers) {
  LUMENARK_ASSIGN_OR_RETURN(Upload upload, check_upload(roaming_data, body, headers));
  const shell::Bytes& bytes = std::get<shell::Bytes>(body);
  DeckGuard guard(upload.deck_id);
  LUMENARK_RETURN_IF_ERROR(store_original(upload, bytes));

  DeckRecord record;
  record.deck_id = upload.deck_id;
  record.ext = upload.ext;
  record.converter = "lumenark";
  record.pdf = "";
  record.size = bytes.size();
  return record;
}

// Both parts of the path are checked before they are joined, the name first. It serves the
// original as well as slides.pdf, and a missing file answers the system's error text. It takes no
// DeckGuard, so it does not wait for a running import.
Result<shell::Bytes> deck_read(const std::string& roaming_data, const std::string& deck_id, const std::string& name) {
  if (!is_valid_deck_file_name(name)) return fail("Unknown file");
  LUMENARK_ASSIGN_OR_RETURN(fs::path folder, deck_dir(roaming_data, deck_id));
  return read_file(folder / name);
}

Status deck_delete(const std::string& roaming_data, const std::string& deck_id) {
  LUMENARK_ASSIGN_OR_RETURN(fs::path folder, deck_dir(roaming_data, deck_id));
  // Waits for an import or keep of this id to finish before looking at the folder.
  DeckGuard guard(deck_id);
  std::error_code ec;
  fs::file_status status = fs::status(folder, ec);
  // A deck with no folder counts as deleted, so deleting twice succeeds.
  if (ec || !fs::exists(status)) return ok_status();
  fs::remove_all(folder, ec);
  if (ec) return fail(ec.message());
  return ok_status();
}

}  // namespace lumenark::deck
