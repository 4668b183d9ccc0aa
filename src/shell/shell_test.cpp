#include "shell/shell.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>

#include "shell/runtime.h"

namespace lumenark::shell {
namespace {

struct Counter {
  int value = 0;
};

TEST(StateRegistry, RegistersEachTypeOnce) {
  StateRegistry states;
  EXPECT_TRUE(states.manage(std::make_shared<Counter>()));
  EXPECT_FALSE(states.manage(std::make_shared<Counter>()));
  EXPECT_NE(states.get<Counter>(), nullptr);
  EXPECT_EQ(states.get<int>(), nullptr);
}

// A backend that is never asked to build: registering is all these tests do.
class NoBackend : public Backend {
 public:
  Result<std::unique_ptr<App>> build(BuilderState, std::shared_ptr<const config::AppContext>) override {
    return fail("not built");
  }
  int run(App&, RunEventHandler) override { return 0; }
};

TEST(BuilderDeathTest, ASecondRegistrationOfAStateIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Builder builder(std::make_unique<NoBackend>());
  builder.manage(std::make_shared<Counter>());
  EXPECT_DEATH(builder.manage(std::make_shared<Counter>()), "already being managed");
}

TEST(Responder, AnswersOnceAndDropsASecondAnswer) {
  std::vector<InvokeResponse> seen;
  Responder responder([&](InvokeResponse r) { seen.push_back(std::move(r)); });
  Responder copy = responder;
  copy.resolve(Json{{"ok", true}});
  responder.reject("too late");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].kind, InvokeResponse::Kind::kJson);
  EXPECT_TRUE(responder.used());
}

TEST(Json, KeepsInsertionOrderAndSortsOnRequest) {
  Json record = Json::object();
  record["running"] = true;
  record["path"] = "a.mp4";
  record["bytes"] = 3;
  EXPECT_EQ(record.dump(), R"({"running":true,"path":"a.mp4","bytes":3})");
  EXPECT_EQ(sorted_object(record).dump(), R"({"bytes":3,"path":"a.mp4","running":true})");
}

TEST(Runtime, BlockingWorkCarriesResultsAndFailures) {
  Runtime runtime(2, 2);
  EXPECT_EQ(runtime.spawn_blocking([] { return 7; }).get().value(), 7);
  auto failed = runtime.spawn_blocking([]() -> int { throw std::runtime_error("device gone"); }).get();
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.message(), "device gone");
  EXPECT_TRUE(runtime.spawn_blocking([] {}).get().ok());

  std::promise<int> done;
  runtime.spawn([&] { done.set_value(3); });
  EXPECT_EQ(done.get_future().get(), 3);
}

}  // namespace
}  // namespace lumenark::shell
