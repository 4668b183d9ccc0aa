// The deck commands as a page calls them: through the dispatcher, on the in-process shell.
#include "deck/deck_commands.h"

#include <gtest/gtest.h>

#include "app/dispatch.h"
#include "config/app_context.h"
#include "deck/converter.h"
#include "deck/testing/deck_fixtures.h"
#include "shell/testing/test_backend.h"

namespace lumenark::deck {
namespace {
namespace fs = std::filesystem;
using shell::InvokeResponse;
using shell::testing::TestShell;

class DeckCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto registry = std::make_shared<app::CommandRegistry>();
    ASSERT_TRUE(register_deck_commands(*registry).ok());
    shell_ = TestShell::create({.main_thread = shell::testing::MainThread::kCaller});
    shell::Paths paths = shell_->paths();
    // Decks land in data_/com.lumenark.app/decks, since the commands take their root from
    // app.paths().
    paths.roaming_data = (data_.path() / "com.lumenark.app").string();
    shell_->set_paths(paths);
    shell::Builder builder(shell_->backend());
    builder.invoke_handler(app::make_invoke_dispatch(registry));
    auto context = std::make_shared<config::AppContext>();
    app_ = builder.build(context).value();

    // In printf's format "%%" gives one percent sign, so the PDF is exactly the 8 bytes "%PDF-1.4"
    // with no newline, which the round trip compares whole.
    fs::path stand_in = testing::write_script(data_.path() / "soffice", "printf '%%PDF-1.4' > \"$6/original.pdf\"");
    set_converter_overrides_for_testing({stand_in, std::nullopt});
  }
  void TearDown() override { set_converter_overrides_for_testing({}); }

  // Sends a raw four-byte body with headers, the form deck_import and deck_keep take; the other
  // commands get JSON arguments through call.
  InvokeResponse upload(const std::string& command, shell::Headers headers) {
    auto answer = shell_->invoke_bytes(command, shell::Bytes{'d', 'e', 'c', 'k'}, std::move(headers));
    return shell_->wait(answer);
  }

  testing::TempDir data_;
  std::shared_ptr<TestShell> shell_;
  std::unique_ptr<shell::App> app_;
};

TEST_F(DeckCommands, ImportReadAndDeleteRoundTrip) {
  InvokeResponse imported = upload("deck_import", {{"x-file-name", "Talk.ODP"}, {"x-deck-id", "talk"}});
  ASSERT_EQ(imported.kind, InvokeResponse::Kind::kJson) << imported.error;
  // The extension is lower-cased from "Talk.ODP", size counts the four uploaded bytes and not the
  // PDF, and app is null because app_for names none for odp.
  EXPECT_EQ(imported.json, (shell::Json{{"deckId", "talk"}, {"ext", "odp"}, {"converter", "libreoffice"},
                                        {"app", nullptr}, {"pdf", "slides.pdf"}, {"size", 4}}));

  InvokeResponse read = shell_->call("deck_read", {{"deckId", "talk"}, {"name", "slides.pdf"}});
  ASSERT_EQ(read.kind, InvokeResponse::Kind::kBytes) << read.error;
  EXPECT_EQ(std::string(read.bytes.begin(), read.bytes.end()), "%PDF-1.4");

  InvokeResponse deleted = shell_->call("deck_delete", {{"deckId", "talk"}});
  ASSERT_EQ(deleted.kind, InvokeResponse::Kind::kJson) << deleted.error;
  EXPECT_TRUE(deleted.json.is_null());
  EXPECT_FALSE(fs::exists(data_.path() / "com.lumenark.app" / "decks" / "talk"));
}

TEST_F(DeckCommands, AnswersTheirRefusals) {
  // The body's kind is checked before the headers, so the missing file name and id play no part.
  InvokeResponse json_body = shell_->call("deck_keep", {{"x", 1}});
  EXPECT_EQ(json_body.error, "Expected the file's bytes");
  InvokeResponse unsupported = upload("deck_import", {{"x-file-name", "notes.txt"}});
  EXPECT_EQ(unsupported.error, "Unsupported slide file: .txt");
  // The name argument is left out, and the error has to mention it.
  InvokeResponse no_name = shell_->call("deck_read", {{"deckId", "talk"}});
  EXPECT_EQ(no_name.kind, InvokeResponse::Kind::kError);
  EXPECT_NE(no_name.error.find("name"), std::string::npos) << no_name.error;
  // A dot is not allowed in a deck id.
  InvokeResponse bad_id = shell_->call("deck_delete", {{"deckId", "x.y"}});
  EXPECT_EQ(bad_id.error, "Unknown deck");
}

TEST_F(DeckCommands, KeepAndApps) {
  // No x-file-name is sent, so the extension falls back to pptx. Nothing is converted, hence the
  // empty pdf.
  InvokeResponse kept = upload("deck_keep", {{"x-deck-id", "kept"}});
  ASSERT_EQ(kept.kind, InvokeResponse::Kind::kJson) << kept.error;
  EXPECT_EQ(kept.json["converter"], "lumenark");
  EXPECT_EQ(kept.json["pdf"], "");
  InvokeResponse apps = shell_->call("deck_apps", shell::Json::object());
  EXPECT_EQ(apps.json, (shell::Json{{"keynote", false}, {"powerpoint", false}, {"libreoffice", true}}));
}

}  // namespace
}  // namespace lumenark::deck
