// The working copy of the installed prebuilt index in the per-user data folder: finding installed
// resource files, copying the index on first use (into a temporary folder renamed into place, so a
// copy cut short is never taken for a usable one), opening it and holding it in AppState, and
// removing it. Loads and clears run one at a time under AppState's load mutex; the AppState lock is
// taken only to store or drop the index. Any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "search/app_state.h"
#include "shell/shell.h"
#include "trovex-common/result.h"
#include "trovex/index/index.h"
#include "trovex/reader/searcher_provider.h"
#include "trovex/schema/term.h"

namespace lumenark::search {

inline constexpr std::string_view kLocalIndexName = "search_index_v1";
inline constexpr std::string_view kResourceIndexPath = "prebuilt_index/search_index_v1";
inline constexpr std::string_view kDataFolderUnknown = "The application data folder is unknown";
// The opened index's cache of fetched documents, beside the store's 100 blocks per segment: a
// search answers 50 documents of about half a kilobyte scattered over the library, so kept
// documents serve later searches where whole blocks would not stay long enough; 32 MiB holds some
// 50,000 of them, the hits of a few hundred searches.
inline constexpr uint64_t kDocumentCacheBytes = 32 << 20;

// The searcher's document counts of terms, remembered for the snippets: every search reads the
// counts of its words over all segments, and the opened copy never changes. For the searchers of
// one provider, and tied to one of its generations (a searcher of another starts the memo over);
// at most kMaxTerms counts, past which it starts over too. Any thread: its own mutex, not held while a count is read.
class DocFreqMemo {
 public:
  static constexpr std::size_t kMaxTerms = 4096;

  trovex::Result<uint64_t> doc_freq(const trovex::Searcher& searcher, const trovex::Term& term);

 private:
  std::mutex mu_;
  uint64_t generation_ = 0;                            // guarded by mu_
  std::unordered_map<std::string, uint64_t> counts_;   // by the term's bytes; guarded by mu_
};

struct LoadedIndex {
  // Opens the searcher provider too (one thread, a meta.json read and the segments' files).
  explicit LoadedIndex(trovex::Index i);
  trovex::Index index;
  // Made once when the index is loaded and kept until it is dropped: the local copy never changes
  // while it is open, so one searcher with its store readers and block cache serves every search
  // (it reloads only on request, and nothing requests it). Its error when it could not be made,
  // which every search answers as it would have answered its own provider's.
  trovex::Result<trovex::SearcherProvider> provider;
  DocFreqMemo doc_freqs;
};

// Opens the folder read-only through the engine; the engine's errors.
trovex::Result<trovex::Index> open_search_index(const std::filesystem::path& folder);

// The first existing place of an installed resource file or folder, trying the resource folder and
// then the fallbacks of a development tree; prints a "--- DEBUG: " line when a fallback finds it or
// when nothing does.
std::optional<std::filesystem::path> resolve_index_resource(const shell::App& app, std::string_view rel);

// "Resources Scan:" and the resource folder's entries, for the "Index Not Found" answer.
std::string resources_scan_text(const shell::App& app);

// Opens the usable local copy, or makes it anew from the installed index, and stores it in the
// state. Answers "Index loaded from disk." or "Prebuilt index successfully copied and loaded.", or
// the failure's text (the state is then left as it was).
Result<std::string> load_search_index(const shell::App& app, AppState& state);

// Drops the index from the state and removes the local copy. Answers the outcome sentence, or the
// failure's text.
Result<std::string> clear_search_index(const shell::App& app, AppState& state);

// Copies the regular files at the top of `source` into the existing folder `target`, reading each
// segment file back to check its body's CRC-32 against its footer's; subfolders and entries that
// cannot be read are skipped. The first failure's "Failed to copy index file: ..." text (the files
// copied so far stay; the caller removes the folder).
Status copy_index_files(const std::filesystem::path& source, const std::filesystem::path& target);

// "No such file or directory (os error 2)".
std::string file_error_text(const std::error_code& error);

}  // namespace lumenark::search
