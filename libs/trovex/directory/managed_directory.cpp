/*
 * Adds a stored list of written paths and a per-file footer on top of another Directory.
 * open_write() registers the path, then stacks a buffer over a FooterAppendingWriter over the
 * inner directory's raw writer; finishing that stack adds the footer, and open_read() later checks
 * it and hands out the body alone. atomic_write() registers too but adds no footer, so its files
 * are read back with read_whole_file(). Copies share one list behind a lock, and each newly listed
 * path rewrites the whole list file.
 */
#include "trovex/directory/managed_directory.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string_view>

#include "trovex-common/debug_text.h"
#include "trovex-common/fatal.h"
#include "trovex-common/json/json_record.h"
#include "trovex-common/utf8.h"
#include "trovex/directory/footer.h"

namespace trovex {
namespace {

// One element that is not a string fails the whole list. Duplicates collapse in the set, and the
// order in the file does not matter.
JsonResult<std::set<std::string>> parse_managed_list(std::string_view text) {
  TROVEX_JSON_ASSIGN_OR_RETURN(JsonValue root, json_parse(text));
  if (root.kind != JsonKind::Array) return json_invalid_type(root, "a sequence");
  std::set<std::string> paths;
  for (const JsonValue& item : root.items) {
    if (item.kind != JsonKind::String) return json_invalid_type(item, "a string");
    paths.insert(item.string);
  }
  return paths;
}

// Each byte that starts no well-formed sequence becomes U+FFFD.
std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  // A replaced byte grows from one byte to three, so this size is just a starting estimate.
  text.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    const DecodedChar decoded = decode_utf8_at(bytes, i);
    append_utf8(text, decoded.code_point);
    i += decoded.length;
  }
  return text;
}

}  // namespace

std::string MetaInformation::debug() const {
  std::string text = "MetaInformation { managed_paths: {";
  bool first = true;
  for (const std::string& path : managed_paths) {
    if (!first) text += ", ";
    first = false;
    text += debug_quote(path);
  }
  return text + "} }";
}

IoResult<std::string> managed_list_serialize(const std::set<std::string>& paths) {
  nlohmann::json list = nlohmann::json::array();
  for (const std::string& path : paths) {
    // dump() throws on invalid UTF-8 by default, so this check turns the case into an error value.
    // One bad path fails the whole list.
    if (!is_valid_utf8(path)) {
      return IoError::custom(IoErrorKind::InvalidInput, "path contains invalid UTF-8 characters");
    }
    list.push_back(path);
  }
  return list.dump() + "\n";
}

FooterAppendingWriter::FooterAppendingWriter(std::unique_ptr<SealableWriter> inner)
    : crc_(crc32(0L, Z_NULL, 0)), inner_(std::move(inner)) {}

IoResult<size_t> FooterAppendingWriter::write(std::span<const uint8_t> bytes) {
  if (!inner_) fatal("writer used after finish");
  IoResult<size_t> taken = inner_->write(bytes);
  // The inner writer may take fewer bytes than offered. If it takes 3 of 5, the CRC advances over
  // those 3 and the caller offers the other 2 again; hashing all 5 here would count those 2 twice.
  if (taken.ok()) crc_ = crc32(crc_, bytes.data(), static_cast<uInt>(*taken));
  return taken;
}

IoStatus FooterAppendingWriter::flush() {
  if (!inner_) fatal("writer used after finish");
  return inner_->flush();
}

IoStatus FooterAppendingWriter::finish() {
  if (!inner_) fatal("writer used after finish");
  // Taken out first, so the writer counts as used up even if a step below fails. The footer goes
  // straight to the inner writer and so stays out of the CRC.
  std::unique_ptr<SealableWriter> inner = std::move(inner_);
  const std::vector<uint8_t> footer = footer_serialize(Footer{engine_version(), static_cast<uint32_t>(crc_)});
  IoStatus written = write_all(*inner, footer);
  if (!written.ok()) return written;
  return inner->finish();
}

Result<ManagedDirectory> ManagedDirectory::wrap(std::unique_ptr<Directory> directory) {
  auto list = std::make_shared<SharedList>();
  // Read raw from the wrapped directory, because the list file carries no footer.
  DirResult<OwnedBytes, OpenReadError> bytes = directory->read_whole_file(kManagedFileName);
  if (bytes.ok()) {
    const std::string text =
        utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->len()));
    JsonResult<std::set<std::string>> paths = parse_managed_list(text);
    if (!paths.ok()) {
      return EngineError::data_corruption(kManagedFileName,
                                          "Managed file cannot be deserialized: " + paths.error().display() + ". ");
    }
    list->info.managed_paths = std::move(paths).value();
  } else if (bytes.error().kind != OpenReadError::Kind::FileDoesNotExist) {
    return EngineError::open_read(std::move(bytes).error());
  }
  return ManagedDirectory(std::move(directory), std::move(list));
}

// The directory is cloned but the list is the same object, so a path registered through one copy
// shows in the other.
ManagedDirectory::ManagedDirectory(const ManagedDirectory& other)
    : directory_(other.directory_->clone_boxed()), list_(other.list_) {}

ManagedDirectory& ManagedDirectory::operator=(const ManagedDirectory& other) {
  if (this != &other) {
    directory_ = other.directory_->clone_boxed();
    list_ = other.list_;
  }
  return *this;
}

std::set<std::string> ManagedDirectory::managed_paths() const {
  std::shared_lock lock(list_->lock);
  return list_->info.managed_paths;
}

IoStatus ManagedDirectory::register_managed_file(const std::filesystem::path& path) const {
  // The test looks at the first character of the whole path: ".managed.json" is skipped, "sub/.x"
  // is not.
  const std::string& text = path.native();
  // Lock files and the list itself are never managed.
  if (is_valid_utf8(text) && !text.empty() && text.front() == '.') return Unit{};

  // Held until the list is stored, so that a thread with an older, shorter list cannot overwrite a
  // newer one on disk.
  std::unique_lock lock(list_->lock);
  if (!list_->info.managed_paths.insert(text).second) return Unit{};
  IoResult<std::string> serialized = managed_list_serialize(list_->info.managed_paths);
  if (!serialized.ok()) return std::move(serialized).error();
  const std::string& bytes = *serialized;
  IoStatus written = directory_->atomic_write(
      kManagedFileName, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!written.ok()) return written;
  // The first managed file is also the first rename into a fresh folder: make it durable.
  if (list_->info.managed_paths.size() == 1) return directory_->sync_folder();
  return Unit{};
}

std::unique_ptr<Directory> ManagedDirectory::clone_boxed() const { return std::make_unique<ManagedDirectory>(*this); }

std::string ManagedDirectory::debug() const {
  std::shared_lock lock(list_->lock);
  return "ManagedDirectory { directory: " + directory_->debug() + ", meta_informations: RwLock { data: " +
         list_->info.debug() + " } }";
}

DirResult<std::shared_ptr<const ByteSource>, OpenReadError> ManagedDirectory::open_byte_source(
    const std::filesystem::path& path) const {
  // Goes through open_read, so the footer check applies and the source covers the body without its
  // footer.
  auto slice = open_read(path);
  if (!slice.ok()) return std::move(slice).error();
  return std::shared_ptr<const ByteSource>(std::make_shared<const FileSlice>(std::move(slice).value()));
}

DirResult<FileSlice, OpenReadError> ManagedDirectory::open_read(const std::filesystem::path& path) const {
  auto file = directory_->open_read(path);
  if (!file.ok()) return std::move(file).error();
  IoResult<std::pair<Footer, FileSlice>> split = footer_extract(*file);
  if (!split.ok()) return OpenReadError::io(share(std::move(split).error()), path);
  auto& [footer, body] = split.value();
  if (!footer_index_format_supported(footer.version)) {
    return OpenReadError::incompatible_index(version_mismatch(footer.version));
  }
  // The crc is parsed but not compared: checking it would read every page of the file.
  return std::move(body);
}

// Touches the file alone; its path stays in the managed list.
DirResult<Unit, DeleteFileError> ManagedDirectory::delete_file(const std::filesystem::path& path) const {
  return directory_->delete_file(path);
}

DirResult<bool, OpenReadError> ManagedDirectory::exists(const std::filesystem::path& path) const {
  return directory_->exists(path);
}

DirResult<std::unique_ptr<BufferedWriter>, OpenWriteError> ManagedDirectory::open_write(
    const std::filesystem::path& path) const {
  // Registered before the file is created: a crash in between leaves a listed path with no file,
  // rather than a file the list does not know.
  IoStatus registered = register_managed_file(path);
  if (!registered.ok()) return OpenWriteError::io(share(std::move(registered).error()), path);
  auto writer = directory_->open_write(path);
  if (!writer.ok()) return std::move(writer).error();
  // The inner directory's own buffer is peeled off and a new one is put above the footer writer.
  // The peeled buffer was opened just now and nothing has been written to it, so a null result
  // here is fatal.
  std::unique_ptr<SealableWriter> inner = (*writer)->into_inner();
  if (!inner) fatal("buffer should be empty");
  return std::make_unique<BufferedWriter>(std::make_unique<FooterAppendingWriter>(std::move(inner)));
}

// Returns the raw bytes with no footer check; for a file from open_write() they include the
// footer.
DirResult<OwnedBytes, OpenReadError> ManagedDirectory::read_whole_file(const std::filesystem::path& path) const {
  return directory_->read_whole_file(path);
}

IoStatus ManagedDirectory::atomic_write(const std::filesystem::path& path, std::span<const uint8_t> bytes) const {
  IoStatus registered = register_managed_file(path);
  if (!registered.ok()) return registered;
  return directory_->atomic_write(path, bytes);
}

IoStatus ManagedDirectory::sync_folder() const { return directory_->sync_folder(); }

DirResult<LockFileGuard, LockFileError> ManagedDirectory::acquire_lockfile(const LockSpec& lock) const {
  return directory_->acquire_lockfile(lock);
}

Result<WatchRegistration> ManagedDirectory::watch(MetaChangeCallback callback) const {
  return directory_->watch(std::move(callback));
}

}  // namespace trovex
