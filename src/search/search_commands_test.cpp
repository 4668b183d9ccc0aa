// The library commands hand their work to the blocking pool: the main thread answers other
// commands, and another search answers, while a long search and a first copy of the index run.
#include "search/search_commands.h"

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "app/testing/command_harness.h"
#include "search/library_index.h"
#include "search/testing/library_fixture.h"

namespace lumenark::search {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using shell::Json;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Long paragraphs: every hit's snippet and span read its whole body, so one search takes a while
// however fast the engine finds the hits.
std::vector<std::vector<testing::LibraryDoc>> long_paragraphs() {
  std::string body;
  for (int i = 0; i < 10000; ++i) body += "grace upon grace and faith with hope ";
  std::vector<testing::LibraryDoc> docs;
  for (int d = 0; d < 50; ++d) {
    docs.push_back(testing::paragraph("p" + std::to_string(d), "47-0412", "Long", body));
  }
  return {docs};
}

TEST(LibraryCommands, NothingWaitsForALongSearchOrAnIndexCopy) {
  app::testing::CommandHarness harness(
      [](app::CommandRegistry& registry) -> Status {
        LUMENARK_RETURN_IF_ERROR(register_search_commands(registry));
        // A main-thread command of the table that answers at once.
        return registry.add("system_memory_gb", [] { return Json(8); });
      },
      shell::testing::TestShellOptions{});
  ASSERT_TRUE(harness.registered().ok()) << harness.registered().message();
  const fs::path home = harness.app().paths().home;
  // The installed index, which init_index copies, and an opened one of its own for the search.
  testing::write_library_index(fs::path(harness.app().paths().resource_dir) / kResourceIndexPath, long_paragraphs());
  testing::write_library_index(home / "opened", long_paragraphs());
  auto opened = open_search_index(home / "opened");
  ASSERT_TRUE(opened.ok()) << opened.error().display();
  auto state = harness.app().states().get<AppState>();
  state->index = std::make_shared<LoadedIndex>(std::move(opened).value());

  const Clock::time_point started = Clock::now();
  auto search = harness.shell().invoke("search", {{"query", "faith grace"}, {"mode", "sermon-content"}});
  auto copy = harness.shell().invoke("init_index");
  auto answer = harness.shell().invoke("system_memory_gb");
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const bool search_running = search.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  EXPECT_EQ(answer.get().json, 8);
  // Another search does not wait behind the long one: the lock is held only to take the index.
  auto quick = harness.shell().invoke("search", {{"query", "absent"}, {"mode", "sermon-content"}});
  ASSERT_EQ(quick.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const bool search_running_after_quick = search.wait_for(std::chrono::seconds(0)) != std::future_status::ready;
  EXPECT_EQ(quick.get().json["totalCount"], 0u);

  ASSERT_EQ(search.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const double search_ms = ms_since(started);
  const shell::InvokeResponse found = search.get();
  ASSERT_EQ(found.kind, shell::InvokeResponse::Kind::kJson) << found.error;
  EXPECT_EQ(found.json["results"].size(), 50u);
  ASSERT_EQ(copy.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(copy.get().json, "Prebuilt index successfully copied and loaded.");

  EXPECT_GE(search_ms, 100.0) << "the search must be long enough to show a wait";
  EXPECT_TRUE(search_running) << "the main thread waited for the long search";
  EXPECT_TRUE(search_running_after_quick) << "the short search waited for the long one";
  fs::remove_all(home);
}

}  // namespace
}  // namespace lumenark::search
