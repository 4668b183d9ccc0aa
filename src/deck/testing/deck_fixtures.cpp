/*
 * Gives the deck tests temporary folders, plain file access, runnable scripts and a small real
 * presentation. The sample deck is built from XML text written into a temporary folder and packed
 * by the zip program, which is started through run_hidden_process. Problems here are reported as
 * failures of the running test, not as return values.
 */
#include "deck/testing/deck_fixtures.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include <gtest/gtest.h>

#include "deck/hidden_process.h"

namespace lumenark::deck::testing {
namespace fs = std::filesystem;

// mkdtemp replaces the X's inside the string it is given, so afterwards the pattern holds the real
// folder name.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "lumenark-deck-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
  path_ = pattern;
}

// The error_code form keeps a failed removal from throwing out of the destructor; the error is
// ignored.
TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

// Replaces existing content and adds nothing, not even a final newline. The file is closed on
// return, so a script written this way can be started at once.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A file that cannot be opened reads as empty text, so a test that must tell the two apart has to
// check that the file exists.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

shell::Bytes read_bytes(const fs::path& path) {
  std::string text = read_text(path);
  return shell::Bytes(text.begin(), text.end());
}

// The first line names the shell, so the file can be started directly as a program. The
// permissions replace the old ones with mode 0750; without the execute bit the start would fail.
fs::path write_script(const fs::path& path, const std::string& body) {
  write_text(path, "#!/bin/sh\n" + body + "\n");
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return path;
}

namespace {

// Begins with a space because it is placed straight after the element name in both documents.
constexpr const char* kNamespaces =
    R"( xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0")"
    R"( xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0")"
    R"( xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0")"
    R"( xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0")"
    R"( xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0")"
    R"( xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0")"
    R"( office:version="1.2")";

// Makes one page per text, named page1, page2 and so on. The texts go in as XML, so "&" and "<"
// must arrive already escaped. The "Default" master page named here is defined in styles_xml, so
// the two must change together.
std::string content_xml(const std::vector<std::string>& slide_texts) {
  std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>)"
                    "\n<office:document-content" +
                    std::string(kNamespaces) +
                    "><office:automatic-styles>"
                    R"(<style:style style:name="P1" style:family="paragraph">)"
                    R"(<style:text-properties fo:font-size="60pt"/></style:style>)"
                    "</office:automatic-styles><office:body><office:presentation>";
  int number = 0;
  for (const std::string& text : slide_texts) {
    xml += R"(<draw:page draw:name="page)" + std::to_string(++number) + R"(" draw:master-page-name="Default">)" +
           R"(<draw:frame svg:x="2cm" svg:y="5cm" svg:width="24cm" svg:height="5cm"><draw:text-box>)" +
           R"(<text:p text:style-name="P1">)" + text + "</text:p></draw:text-box></draw:frame></draw:page>";
  }
  return xml + "</office:presentation></office:body></office:document-content>\n";
}

// The page is 28 by 15.75 cm, which is 16:9. The text frame in content_xml starts at 2 cm and is
// 24 cm wide, leaving 2 cm on the right as well.
std::string styles_xml() {
  return R"(<?xml version="1.0" encoding="UTF-8"?>)"
         "\n<office:document-styles" +
         std::string(kNamespaces) +
         "><office:automatic-styles>"
         R"(<style:page-layout style:name="PM1"><style:page-layout-properties fo:margin-top="0cm")"
         R"( fo:margin-bottom="0cm" fo:margin-left="0cm" fo:margin-right="0cm" fo:page-width="28cm")"
         R"( fo:page-height="15.75cm" style:print-orientation="landscape"/></style:page-layout>)"
         "</office:automatic-styles><office:master-styles>"
         R"(<style:master-page style:name="Default" style:page-layout-name="PM1"/>)"
         "</office:master-styles></office:document-styles>\n";
}

constexpr const char* kManifest =
    R"(<?xml version="1.0" encoding="UTF-8"?>
<manifest:manifest xmlns:manifest="urn:oasis:names:tc:opendocument:xmlns:manifest:1.0" manifest:version="1.2">
<manifest:file-entry manifest:full-path="/" manifest:version="1.2" manifest:media-type="application/vnd.oasis.opendocument.presentation"/>
<manifest:file-entry manifest:full-path="content.xml" manifest:media-type="text/xml"/>
<manifest:file-entry manifest:full-path="styles.xml" manifest:media-type="text/xml"/>
</manifest:manifest>
)";

}  // namespace

// The OpenDocument format wants "mimetype" as the first entry, uncompressed and without extra
// fields, so it is zipped alone with -0 and -X before the rest is added. The target path is made
// absolute because the shell changes folder first.
void write_sample_odp(const fs::path& path, const std::vector<std::string>& slide_texts) {
  TempDir parts;
  fs::create_directories(parts.path() / "META-INF");
  write_text(parts.path() / "mimetype", "application/vnd.oasis.opendocument.presentation");
  write_text(parts.path() / "content.xml", content_xml(slide_texts));
  write_text(parts.path() / "styles.xml", styles_xml());
  write_text(parts.path() / "META-INF" / "manifest.xml", kManifest);

  // zip stores paths as given, so it runs inside the parts folder; the folders come in as arguments.
  auto zipped = run_hidden_process(
      {"/bin/sh", "-c",
       "cd \"$1\" && zip -X -0 -q \"$2\" mimetype && zip -X -q -r \"$2\" content.xml styles.xml META-INF", "sh",
       parts.path().string(), fs::absolute(path).string()},
      std::chrono::seconds(60));
  // A failed ASSERT leaves only this function; the calling test goes on, marked as failed.
  ASSERT_TRUE(zipped.ok()) << zipped.message();
}

}  // namespace lumenark::deck::testing
