/*
 * Loads, shares and removes the local copy of the search index. A load tries the existing copy
 * first; if that is unusable, it locates the installed index, copies it into a partial folder,
 * renames that into place and opens it. Both routes end in store_index, which swaps a new
 * LoadedIndex into AppState while searches holding the former one finish with it. Load and clear
 * hold load_mu throughout and take mu inside it just for the swap.
 */
#include "search/library_index.h"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <span>
#include <iostream>
#include <vector>

#include "trovex-common/utf8.h"
#include "trovex/directory/footer.h"
#include "trovex/directory/mmap_directory.h"
#include "trovex/schema/schema.h"

namespace lumenark::search {
namespace fs = std::filesystem;
namespace {

// An error, such as a folder that may not be read, counts as "does not exist", so a caller goes on
// to its next candidate instead of meeting an exception.
bool path_exists(const fs::path& path) {
  std::error_code ignored;
  return fs::exists(path, ignored);
}

void debug_line(const std::string& text) {
  std::cout << "--- DEBUG: " << text << " ---\n" << std::flush;
}

Result<fs::path> local_index_folder(const shell::App& app) {
  const std::string& data = app.paths().roaming_data;
  // An empty base would make the joined path relative, and the loads and clears would then create
  // and remove a folder in the working directory.
  if (data.empty()) return fail(std::string(kDataFolderUnknown));
  return fs::path(data) / std::string(kLocalIndexName);
}

// The shell's resolution of a path against the resource folder; none when it has no such folder.
std::optional<fs::path> resolve_resource(const shell::App& app, std::string_view rel) {
  const std::string& base = app.paths().resource_dir;
  if (base.empty()) return std::nullopt;
  return fs::path(base) / fs::path(std::string(rel));
}

bool schema_has(const trovex::Index& index, std::string_view name) {
  return trovex::schema_get_field(index.schema(), name).ok();
}

void store_index(AppState& state, trovex::Index index) {
  // Built before the lock is taken, because the constructor opens the searcher provider and reads
  // files, and searches wait on mu. `previous` is declared outside the inner block so that it
  // outlives the lock.
  auto loaded = std::make_shared<LoadedIndex>(std::move(index));
  std::shared_ptr<LoadedIndex> previous;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    previous = std::exchange(state.index, std::move(loaded));
  }
  // The old index is released outside the lock.
}

// Whether `name` is a segment file ("{32 hex digits of the segment id}.{ext}"), which ends in a
// footer; meta.json, .managed.json and lock files have none.
bool is_segment_file(const std::string& name) {
  constexpr std::size_t kIdDigits = 32;
  // The length test comes first so that name[32] exists: the shortest match is 34 characters, 32
  // digits, the dot and one more. Upper-case hex digits do not match.
  if (name.size() <= kIdDigits + 1 || name[kIdDigits] != '.') return false;
  return std::all_of(name.begin(), name.begin() + kIdDigits,
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The copied segment file `name` in `folder` read once: its body's CRC-32 against the footer's.
// The engine parses that crc but never compares it, so a damaged file would answer in silence.
Status check_copied_segment_file(const trovex::MmapDirectory& folder, const std::string& name) {
  auto file = folder.open_read(name);
  if (!file.ok()) return fail("Failed to copy index file: " + name + ": it cannot be read back");
  auto split = trovex::footer_extract(*file);
  if (!split.ok()) return fail("Failed to copy index file: " + name + ": its footer cannot be read");
  const auto& [footer, body] = split.value();
  // In pieces, so a large file is never held in memory twice.
  constexpr uint64_t kPieceBytes = 4u << 20;
  uLong crc = crc32(0L, Z_NULL, 0);
  // A body of 10 MiB is read as 0-4, 4-8 and 8-10 MiB, each piece continuing the crc of the one
  // before. No piece exceeds 4 MiB, so its length fits zlib's uInt. An empty body skips the loop
  // and compares the starting value.
  for (uint64_t at = 0; at < body.len(); at += kPieceBytes) {
    auto piece = body.read_range(at, std::min(body.len(), at + kPieceBytes));
    if (!piece.ok()) return fail("Failed to copy index file: " + name + ": it cannot be read back");
    crc = crc32(crc, piece->data(), static_cast<uInt>(piece->len()));
  }
  if (static_cast<uint32_t>(crc) != footer.crc) {
    return fail("Failed to copy index file: " + name + ": its checksum does not match");
  }
  return ok_status();
}

}  // namespace

Status copy_index_files(const fs::path& source, const fs::path& target) {
  auto copies = trovex::MmapDirectory::open(target);
  if (!copies.ok()) return fail("Failed to copy index file: " + target.string() + " cannot be opened");
  std::error_code error;
  fs::directory_iterator it(source, error);
  if (error) return ok_status();
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code entry_error;
    if (!it->is_regular_file(entry_error) || entry_error) continue;
    std::error_code copy_error;
    fs::copy_file(it->path(), target / it->path().filename(), fs::copy_options::overwrite_existing, copy_error);
    if (copy_error) return fail("Failed to copy index file: " + file_error_text(copy_error));
    const std::string name = it->path().filename().string();
    // Checked straight after its own copy, so the first damaged file ends the work before further
    // files are copied.
    if (is_segment_file(name)) LUMENARK_RETURN_IF_ERROR(check_copied_segment_file(*copies, name));
  }
  return ok_status();
}

std::string file_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

trovex::Result<trovex::Index> open_search_index(const fs::path& folder) { return trovex::Index::open_in_dir(folder); }

namespace {

trovex::Result<trovex::SearcherProvider> open_provider(const trovex::Index& index) {
  trovex::SearcherProviderConfig config(index);
  config.reload_mode = trovex::ReloadMode::OnRequest;
  config.document_cache_bytes = kDocumentCacheBytes;
  return trovex::SearcherProvider::create(std::move(config));
}

}  // namespace

// Members are built in declaration order, so `index` here is the finished member that took over
// `i`. Declaring provider before index would open it on an index not yet constructed.
LoadedIndex::LoadedIndex(trovex::Index i) : index(std::move(i)), provider(open_provider(index)) {}

// Looks up under the lock, reads a missing count without it, then locks again to store. Two
// threads may therefore read the same term at once; both get the same count and emplace keeps the
// first. A failed read returns its error and stores nothing.
trovex::Result<uint64_t> DocFreqMemo::doc_freq(const trovex::Searcher& searcher, const trovex::Term& term) {
  const std::span<const uint8_t> bytes = term.as_bytes();
  std::string key(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const uint64_t generation = searcher.generation().generation_id;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (generation_ != generation) {
      counts_.clear();
      generation_ = generation;
    }
    if (auto found = counts_.find(key); found != counts_.end()) return found->second;
  }
  TROVEX_ASSIGN_OR_RETURN(const uint64_t count, searcher.doc_freq(term));
  std::lock_guard<std::mutex> lock(mu_);
  // Another thread may have moved the memo to a different generation during the read. The count is
  // still right for this searcher, but storing it would mix two generations.
  if (generation_ != generation) return count;
  if (counts_.size() >= kMaxTerms) counts_.clear();
  counts_.emplace(std::move(key), count);
  return count;
}

std::optional<fs::path> resolve_index_resource(const shell::App& app, std::string_view rel) {
  const fs::path rel_path{std::string(rel)};
  // For "prebuilt_index/search_index_v1" name becomes "search_index_v1", so a resource laid out
  // without its parent folder is found too. It stays the full rel when the last part is empty, as
  // after a trailing slash, or is not valid UTF-8.
  std::string name(rel);
  const std::string last = rel_path.filename().string();
  if (!last.empty() && trovex::is_valid_utf8(last)) name = last;

  if (auto first = resolve_resource(app, rel); first && path_exists(*first)) return first;

  const std::string r(rel);
  // The order decides, as the first existing place wins: here
  // _up_/public/prebuilt_index/search_index_v1 is tried before _up_/public/search_index_v1.
  const std::vector<std::string> attempts = {
      "_up_/public/" + r, "_up_/public/" + name, "_up_/src/public/" + r, "_up_/src/public/" + name,
      "_up_/" + r,        "_up_/" + name,        "public/" + r,         "src/public/" + r,
      "src/public/" + name, r,                   name,
  };
  for (const std::string& attempt : attempts) {
    auto path = resolve_resource(app, attempt);
    if (path && path_exists(*path)) {
      debug_line("Found via RESOLVE at " + path->string());
      return path;
    }
  }

  if (const std::string& base_text = app.paths().resource_dir; !base_text.empty()) {
    const fs::path base(base_text);
    for (const fs::path& path : {base / rel_path, base / "_up_" / "public" / rel_path,
                                 base / "_up_" / "src" / "public" / rel_path, base / "_up_" / rel_path,
                                 base / "public" / rel_path, base / name}) {
      if (path_exists(path)) {
        debug_line("Found via MANUAL JOIN at " + path.string());
        return path;
      }
    }
  }

  std::error_code cwd_error;
  fs::path cwd = fs::current_path(cwd_error);
  // An empty cwd turns the joins below into relative paths, so a failed lookup does not stop the
  // search.
  if (cwd_error) cwd.clear();
  for (const fs::path& path :
       {fs::path("public") / rel_path, fs::path("..") / "public" / rel_path, cwd / "public" / rel_path,
        cwd / ".." / "public" / rel_path, fs::path("src") / "public" / rel_path,
        fs::path("..") / "src" / "public" / rel_path, cwd / ".." / "src" / "public" / rel_path}) {
    if (path_exists(path)) {
      debug_line("Found via DEV PATH at " + path.string());
      return path;
    }
  }
  debug_line("CWD is " + cwd.string() + " (Failed to resolve " + r + ")");
  return std::nullopt;
}

// Failures here shorten the text instead of being returned, since it only serves as part of
// another error's message.
std::string resources_scan_text(const shell::App& app) {
  std::string text = "Resources Scan:\n";
  const std::string& base = app.paths().resource_dir;
  if (base.empty()) return text + "Failed to get resource_dir()\n";
  text += "Base: " + fs::path(base).string() + "\n";
  std::error_code error;
  fs::directory_iterator it(base, error);
  if (error) return text;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    text += "  - " + it->path().filename().string() + "\n";
  }
  return text;
}

Result<std::string> load_search_index(const shell::App& app, AppState& state) {
  LUMENARK_ASSIGN_OR_RETURN(const fs::path local, local_index_folder(app));
  // Held to the end, so a second caller waits and then opens the copy the first one made instead
  // of copying again.
  std::lock_guard<std::mutex> load(state.load_mu);

  if (path_exists(local)) {
    auto opened = open_search_index(local);
    // A copy from an index without paragraph_ref may open without error, yet it is treated like a
    // broken one and made anew.
    if (opened.ok() && schema_has(*opened, "paragraph_ref")) {
      store_index(state, std::move(opened).value());
      return std::string("Index loaded from disk.");
    }
    std::error_code ignored;
    fs::remove_all(local, ignored);
  }

  const std::string scan = resources_scan_text(app);
  std::optional<fs::path> source = resolve_index_resource(app, kResourceIndexPath);
  if (!source) return fail("Index Not Found. " + scan + "\nTarget: " + std::string(kResourceIndexPath));

  // The copy is made beside the local folder and renamed into place once complete, so a run cut
  // short leaves only this folder, which the next load clears.
  const fs::path partial = local.parent_path() / (std::string(kLocalIndexName) + ".partial");
  std::error_code error;
  fs::remove_all(partial, error);
  error.clear();
  // Also creates the data folder above it when that does not exist yet.
  fs::create_directories(partial, error);
  if (error) return fail("Failed to create local index dir: " + file_error_text(error));
  // Called on each failure from here up to the rename, so an unsuccessful copy does not leave its
  // folder behind.
  auto drop_partial = [&] {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
  };
  std::error_code kind_error;
  if (!fs::is_directory(*source, kind_error)) {
    drop_partial();
    return fail("Prebuilt index path is not a directory.");
  }
  if (Status copied = copy_index_files(*source, partial); !copied.ok()) {
    drop_partial();
    return copied.error();
  }
  // Works because the old local folder was removed above: a folder cannot be renamed onto one that
  // still has files. Both share a parent, so nothing is copied a second time.
  fs::rename(partial, local, error);
  if (error) {
    drop_partial();
    return fail("Failed to create local index dir: " + file_error_text(error));
  }

  auto opened = open_search_index(local);
  // The folder stays in place on this failure; the next load finds it unusable, removes it and
  // copies again.
  if (!opened.ok()) return fail("Failed to open copied prebuilt index: " + opened.error().display());
  store_index(state, std::move(opened).value());
  return std::string("Prebuilt index successfully copied and loaded.");
}

Result<std::string> clear_search_index(const shell::App& app, AppState& state) {
  LUMENARK_ASSIGN_OR_RETURN(const fs::path local, local_index_folder(app));
  std::lock_guard<std::mutex> load(state.load_mu);
  std::shared_ptr<LoadedIndex> dropped;
  {
    std::lock_guard<std::mutex> lock(state.mu);
    dropped = std::move(state.index);
    state.index.reset();
  }
  // Our reference goes before the files do. If no search holds another one, the index is closed by
  // the time its folder is removed.
  dropped.reset();
  // Tested after the state was emptied, so a folder that is already gone still ends with no index
  // loaded.
  if (!path_exists(local)) return std::string("Index directory does not exist. Nothing to clear.");
  std::error_code error;
  fs::remove_all(local, error);
  if (error) return fail(file_error_text(error));
  return std::string("Index directory cleared. Restart app or click Re-index to rebuild.");
}

}  // namespace lumenark::search
