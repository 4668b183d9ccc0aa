#include "shell/shell.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <stdexcept>
#include <thread>
#include <type_traits>

#include "shell/event_lanes.h"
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

// json_text must write what the page received before it: nlohmann's compact dump with ill-formed
// text replaced.
std::string nlohmann_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, WritesWhatNlohmannWritesForEveryKindOfValue) {
  Json nested = Json::object();
  nested["results"] = Json::array({Json::object({{"snippet", "In the <b>beginning</b>"}, {"ref", nullptr}}),
                                   Json::array(), Json::object()});
  nested["totalCount"] = 249574;
  nested["negative"] = -17;
  nested["largest"] = std::numeric_limits<std::uint64_t>::max();
  nested["smallest"] = std::numeric_limits<std::int64_t>::min();
  nested["ratio"] = 0.1;
  nested["whole"] = 3.0;
  nested["tiny"] = 1e-300;
  nested["flags"] = Json::array({true, false});
  const Json cases[] = {
      nested,
      Json("quote \" and reverse solidus \\ and slash /"),
      Json(std::string("controls \b\t\n\f\r \x01\x1f\x7f and NUL ") + std::string(1, '\0')),
      Json("two \xc3\xa9, three \xe2\x82\xac, four \xf0\x9f\x99\x8f bytes"),
      Json("lone continuation \x80 here"),
      Json("overlong \xc0\xaf slash"),
      Json("surrogate \xed\xa0\x80 half"),
      Json("above the last code point \xf4\x90\x80\x80"),
      Json("cut short \xe2\x82"),
      Json("cut before a plain byte \xe2\x82x"),
      Json("\xff"),
      Json(""),
      Json::object({{"key \xfe", "value"}, {"\n", 1}}),
      Json(nullptr),
  };
  for (const Json& value : cases) {
    EXPECT_EQ(json_text(value), nlohmann_text(value)) << nlohmann_text(value);
    // The answer check refuses exactly what a strict dump refuses, with its words.
    std::string refusal, checked;
    try {
      (void)value.dump();
    } catch (const Json::type_error& e) {
      refusal = e.what();
    }
    try {
      check_json_text(value);
    } catch (const Json::type_error& e) {
      checked = e.what();
    }
    EXPECT_EQ(checked, refusal) << nlohmann_text(value);
  }
  std::string out = "[";
  EXPECT_THROW(append_json_string(out, "\xff", Json::error_handler_t::strict), Json::type_error);
  append_json_string(out, "\xff");
  EXPECT_EQ(out, "[\"\xef\xbf\xbd\"");
}

TEST(JsonText, AgreesWithNlohmannOnRandomBytes) {
  // Fragments of well- and ill-formed sequences, glued at random, meet every state of both readers;
  // the eight-byte fragment meets the validator's word-at-a-time path on either side of them.
  const std::string_view pieces[] = {"a", " ", "\"", "\\", "\n", std::string_view("\0", 1), "\x1f", "\x7f",
                                     "\xc3", "\xa9", "\xe2\x82", "\xac", "\xf0\x9f", "\x99\x8f", "\xed",
                                     "\xa0", "\xf4\x8f\xbf\xbf", "\xf5", "\xc0", "\xe0\x80", "plain te"};
  std::uint64_t seed = 0x9e3779b97f4a7c15u;
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = static_cast<int>(seed % 13);
    for (int k = 0; k < length; ++k) {
      seed = seed * 6364136223846793005u + 1442695040888963407u;
      text += pieces[(seed >> 33) % std::size(pieces)];
    }
    seed = seed * 6364136223846793005u + 1442695040888963407u;
    const Json value = Json::array({text, Json::object({{text, round}})});
    ASSERT_EQ(json_text(value), nlohmann_text(value)) << nlohmann_text(Json(text));
    bool refused = false;
    try {
      (void)value.dump();
    } catch (const Json::type_error&) {
      refused = true;
    }
    bool checked_refused = false;
    try {
      check_json_text(value);
    } catch (const Json::type_error&) {
      checked_refused = true;
    }
    ASSERT_EQ(checked_refused, refused) << nlohmann_text(Json(text));
  }
}

// Runs `work` on the blocking pool and answers what its completion got, and how many times it ran.
template <typename F>
auto run_blocking(Runtime& runtime, F work) {
  using R = std::invoke_result_t<F&>;
  struct Seen {
    std::mutex mu;
    std::optional<Result<R>> result;
    int calls = 0;
  };
  auto seen = std::make_shared<Seen>();
  std::promise<void> first;
  auto ran = first.get_future();
  runtime.spawn_blocking(std::move(work), [seen, first = std::make_shared<std::promise<void>>(std::move(first))](
                                              Result<R> result) {
    std::lock_guard lock(seen->mu);
    if (seen->calls++ == 0) first->set_value();
    seen->result.emplace(std::move(result));
  });
  EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  return seen;
}

TEST(Runtime, BlockingWorkCompletesOnceWithItsValueOrErrorText) {
  Runtime runtime(2, 2);
  auto seven = run_blocking(runtime, [] { return 7; });
  auto threw = run_blocking(runtime, []() -> int { throw std::runtime_error("device gone"); });
  auto threw_other = run_blocking(runtime, []() -> std::string { throw 42; });
  auto nothing = run_blocking(runtime, [] {});
  runtime.shutdown();  // joins the pool: any second completion would have run by now

  EXPECT_EQ(seven->calls, 1);
  EXPECT_EQ(seven->result->value(), 7);
  EXPECT_EQ(threw->calls, 1);
  ASSERT_FALSE(threw->result->ok());
  EXPECT_EQ(threw->result->message(), "device gone");
  EXPECT_EQ(threw_other->calls, 1);
  ASSERT_FALSE(threw_other->result->ok());
  EXPECT_EQ(threw_other->result->message(), "blocking task failed");
  EXPECT_EQ(nothing->calls, 1);
  EXPECT_TRUE(nothing->result->ok());
}

TEST(Runtime, BlockingCompletionRunsAfterTheWorkLetGoOfWhatItHeld) {
  // The cast server gives a viewer's place back through what the work holds, before it answers.
  Runtime runtime(1, 1);
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> watch = held;
  std::promise<bool> released;
  runtime.spawn_blocking([held = std::move(held)] { return *held; },
                         [&released, watch](Result<int>) { released.set_value(watch.expired()); });
  EXPECT_TRUE(released.get_future().get());
}

TEST(Runtime, BlockingWorkDroppedAtShutdownStillCompletes) {
  std::promise<std::string> told;
  auto answer = told.get_future();
  std::atomic<bool> ran{false};
  {
    Runtime runtime(1, 0);  // no pool thread: the work stays queued until the pool stops
    runtime.spawn_blocking([&ran] { ran = true; },
                           [&told](Status status) { told.set_value(status.ok() ? "ok" : status.message()); });
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  EXPECT_EQ(answer.get(), "blocking pool stopped");
  EXPECT_FALSE(ran);
}

TEST(Runtime, SpawnRunsOnAWorker) {
  Runtime runtime(2, 2);
  std::promise<int> done;
  runtime.spawn([&] { done.set_value(3); });
  EXPECT_EQ(done.get_future().get(), 3);
}

// A main thread that a test turns by hand: work waits in the queue until the test runs or drops it,
// as a real loop's queue does when the loop ends.
class HandTurnedMain {
 public:
  explicit HandTurnedMain(std::thread::id main) : main_(main) {}
  bool on_main_thread() const { return std::this_thread::get_id() == main_; }
  void run_on_main(std::function<void()> work) {
    if (on_main_thread()) return work();
    std::lock_guard lock(mu_);
    if (!ended_) queue_.push_back(std::move(work));  // refused work dies here, unrun
  }
  // Waits (bounded) until `count` items are queued.
  bool wait_for_queued(std::size_t count) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < give_up) {
      {
        std::lock_guard lock(mu_);
        if (queue_.size() >= count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void run_queued() {
    std::deque<std::function<void()>> taken;
    {
      std::lock_guard lock(mu_);
      taken.swap(queue_);
    }
    for (auto& work : taken) work();
  }
  // The loop ends: queued work is destroyed unrun and later work is refused.
  void end() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      dropped.swap(queue_);
    }
  }

 private:
  std::thread::id main_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  bool ended_ = false;                       // guarded by mu_
};

template <typename T>
Result<T> answered_within_deadline(std::future<Result<T>>& answer) {
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

TEST(CallOnMain, AnswersWhatTheWorkAnsweredOnTheMainThread) {
  HandTurnedMain main(std::this_thread::get_id());
  auto value = std::async(std::launch::async, [&] {
    return call_on_main<std::thread::id>(main, [] { return Result<std::thread::id>(std::this_thread::get_id()); });
  });
  auto refusal = std::async(std::launch::async, [&] {
    return call_on_main<void>(main, []() -> Status { return fail("the window is closed"); });
  });
  ASSERT_TRUE(main.wait_for_queued(2));
  main.run_queued();
  Result<std::thread::id> ran_on = answered_within_deadline(value);
  ASSERT_TRUE(ran_on.ok()) << ran_on.message();
  EXPECT_EQ(*ran_on, std::this_thread::get_id());
  Status refused = answered_within_deadline(refusal);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), "the window is closed");

  // On the main thread the work runs at once, never waiting for a loop that is this very thread.
  EXPECT_EQ(call_on_main<int>(main, [] { return Result<int>(7); }).value(), 7);
}

TEST(CallOnMain, AnswersTheGoneLoopWhenTheWorkIsDroppedUnrun) {
  HandTurnedMain main{std::thread::id()};  // no thread is the main one
  std::atomic<bool> ran{false};
  // Dropped while the caller waits.
  auto waiting = std::async(std::launch::async, [&] {
    return call_on_main<int>(main, [&] {
      ran = true;
      return Result<int>(1);
    });
  });
  ASSERT_TRUE(main.wait_for_queued(1));
  main.end();
  Result<int> dropped = answered_within_deadline(waiting);
  ASSERT_FALSE(dropped.ok());
  EXPECT_EQ(dropped.message(), kMainLoopGone);
  // Refused when posted, after the loop has gone.
  Status refused = call_on_main<void>(main, [&]() -> Status {
    ran = true;
    return ok_status();
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.message(), kMainLoopGone);
  EXPECT_FALSE(ran.load());
}

// A flood of states and of general events while two commands wait: the states coalesce to the
// newest, the general lane drops only its own oldest, and the commands keep their place in line.
TEST(WaitingEvents, LanesGiveWayOnlyWithinThemselves) {
  const EventLane general{};
  const EventLane states{"states", 64, true};
  const EventLane commands{"commands", 2, false};
  WaitingEvents waiting;
  EXPECT_FALSE(waiting.push(commands, "command 1"));
  int dropped = 0;
  for (int i = 0; i < 100; ++i) {
    dropped += waiting.push(states, "state " + std::to_string(i));
    dropped += waiting.push(general, "event " + std::to_string(i));
    if (i == 50) dropped += waiting.push(commands, "command 2");
  }
  EXPECT_EQ(dropped, 100 - 64);  // general events only; a replaced state is no drop
  EXPECT_EQ(waiting.size(), 1u + 1u + 64u + 1u);
  std::vector<std::string> order;
  while (auto next = waiting.pop()) order.push_back(next->script);
  ASSERT_EQ(order.size(), 67u);
  EXPECT_EQ(order.front(), "command 1");
  EXPECT_EQ(order[1], "event 36");  // the oldest general event still held
  EXPECT_NE(std::find(order.begin(), order.end(), "command 2"), order.end());
  EXPECT_EQ(std::count_if(order.begin(), order.end(), [](auto& s) { return s.rfind("state", 0) == 0; }), 1);
  EXPECT_EQ(order.back(), "event 99");
  EXPECT_EQ(order[order.size() - 2], "state 99");

  // A lane over its own bound drops its own oldest.
  EXPECT_FALSE(waiting.push(commands, "a"));
  EXPECT_FALSE(waiting.push(commands, "b"));
  EXPECT_TRUE(waiting.push(commands, "c"));
  EXPECT_EQ(waiting.pop()->script, "b");
  EXPECT_EQ(waiting.waiting_in("commands"), 1u);
}

// A lane that goes first is served before every older event of the others; its events leave in
// their order, and one past its wait limit or withdrawn by its sender is skipped, never delivered
// late. A sender hears of a drop, not of a withdrawal.
TEST(WaitingEvents, CommandsGoFirstAndAreNeverDeliveredPastTheirLimit) {
  using Clock = WaitingEvents::Clock;
  const EventLane requests{"requests", 64, false};
  const EventLane states{"states", 1, true};
  const EventLane commands{"commands", 2, false, true, std::chrono::seconds(2)};
  WaitingEvents waiting;
  const Clock::time_point t0 = Clock::now();
  std::vector<std::pair<std::string, bool>> told;
  auto handover = [&](std::string name) {
    return std::make_shared<EventHandover>([&told, name](bool handed) { told.emplace_back(name, handed); });
  };
  for (int i = 0; i < 10; ++i) waiting.push(requests, "request " + std::to_string(i), handover("request"), t0);
  waiting.push(states, "state", nullptr, t0);
  auto first = handover("command 1");
  auto withdrawn = handover("command 2");
  waiting.push(commands, "command 1", first, t0);
  waiting.push(commands, "command 2", withdrawn, t0);
  EXPECT_TRUE(withdrawn->withdraw());
  auto next = waiting.pop(t0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->script, "command 1");
  EXPECT_EQ(next->handover, first);
  EXPECT_FALSE(first->withdraw()) << "taken for the page";
  EXPECT_EQ(waiting.pop(t0)->script, "request 0") << "the withdrawn command is skipped";

  // A command that waited past its limit is dropped when its turn comes, and its sender told so.
  auto late = handover("late");
  waiting.push(commands, "late", late, t0);
  auto fresh = handover("fresh");
  waiting.push(commands, "fresh", fresh, t0 + std::chrono::seconds(2));
  EXPECT_EQ(waiting.pop(t0 + std::chrono::milliseconds(2500))->script, "fresh");
  auto dropped = waiting.take_dropped();
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(dropped[0], late);
  dropped[0]->tell(false);
  EXPECT_EQ(told, (std::vector<std::pair<std::string, bool>>{{"late", false}}));

  // A lane over its bound drops its oldest, and that sender is told; the withdrawn one is not.
  for (int i = 10; i < 70; ++i) waiting.push(requests, "request " + std::to_string(i), handover("request"), t0);
  for (auto& h : waiting.take_dropped()) h->tell(false);
  EXPECT_EQ(waiting.waiting_in("requests"), 64u);
  EXPECT_EQ(std::count(told.begin(), told.end(), std::make_pair(std::string("request"), false)), 5);
  EXPECT_EQ(waiting.pop(t0)->script, "request 6");
}

}  // namespace
}  // namespace lumenark::shell
