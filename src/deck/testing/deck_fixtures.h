// Test helpers of the deck module: a temporary folder, executable stand-in scripts, and a small
// OpenDocument presentation made from its XML parts. Test-only; single-threaded use.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "shell/shell.h"

namespace lumenark::deck::testing {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `body` as an executable /bin/sh script at `path`; answers the path.
std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body);

void write_text(const std::filesystem::path& path, const std::string& text);
std::string read_text(const std::filesystem::path& path);
shell::Bytes read_bytes(const std::filesystem::path& path);

// Writes an .odp at `path` with one slide per entry of `slide_texts`, zipped from its ODF parts (the
// "mimetype" entry first and stored, as the format asks). Fails the calling test when zip fails.
void write_sample_odp(const std::filesystem::path& path, const std::vector<std::string>& slide_texts);

}  // namespace lumenark::deck::testing
