/*
 * Answers requests for NDI sources, pictures, sound and camera moves by passing them to the
 * receive side. Before queueing its work on the blocking pool, each handler makes sure the
 * runtime's paths have been handed over. Failures become error answers for listings, pictures and
 * sound, but a plain false for the camera commands. The same receivers are plugged into the
 * live-frame resolver, so both routes draw on one set.
 */
#include "ndi_in/ndi_source_commands.h"

#include <mutex>

#include "camera/live_frame.h"
#include "ndi_receive/ndi_receiver.h"
#include "ndi_receive/ndi_runtime.h"
#include "ndi/ndi_sender.h"
#include "visca/ptz_move.h"

namespace lumenark::ndi_in {
namespace {

using shell::InvokeResponse;

InvokeResponse bytes_or_error(Result<std::vector<std::uint8_t>> answer) {
  if (!answer.ok()) return InvokeResponse::of_error(answer.message());
  return InvokeResponse::of_bytes(std::move(answer).value());
}

// A camera answer whose work went wrong is a move that did not happen.
template <typename Work>
InvokeResponse bool_answer(Work work) {
  // Changes only when the work returns, so an exception leaves false, which still goes out as a
  // JSON answer.
  bool answer = false;
  try {
    answer = work();
  } catch (...) {
  }
  return InvokeResponse::of_json(answer);
}

class ReceiverFrames final : public camera::NdiFrames {
 public:
  void runtime_once() override { ndi_runtime_once(); }
  Result<std::vector<std::uint8_t>> latest_frame(const std::string& name, std::uint64_t seen) override {
    return ndi_receive::latest_frame(name, seen);
  }
};

}  // namespace

void ndi_runtime_once() {
  // If the hand-over throws, the flag stays unset and the next caller tries again.
  static std::once_flag once;
  std::call_once(once, ndi::share_ndi_runtime_paths);
}

Status register_ndi_source_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_sources", [] {
    ndi_runtime_once();
    return app::on_blocking_pool([] {
      Result<std::vector<ndi_receive::NdiSource>> sources = ndi_receive::list_sources();
      if (!sources.ok()) return InvokeResponse::of_error(sources.message());
      shell::Json list = shell::Json::array();
      for (const ndi_receive::NdiSource& s : *sources) {
        list.push_back(shell::Json{{"name", s.name}, {"url", s.url ? shell::Json(*s.url) : shell::Json(nullptr)}});
      }
      return InvokeResponse::of_json(std::move(list));
    });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_frame", [](std::string name, std::uint64_t seen) {
    ndi_runtime_once();
    // The work runs after this handler has returned, so the closure owns the name instead of
    // referring to it.
    return app::on_blocking_pool([name = std::move(name), seen] { return bytes_or_error(ndi_receive::latest_frame(name, seen)); });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_audio", [](std::string name) {
    ndi_runtime_once();
    return app::on_blocking_pool([name = std::move(name)] { return bytes_or_error(ndi_receive::take_audio(name)); });
  }));
  LUMENARK_RETURN_IF_ERROR(registry.add("ndi_ptz_status", [](std::string name) {
    ndi_runtime_once();
    return app::on_blocking_pool([name = std::move(name)] {
      return bool_answer([&] { return ndi_receive::ptz_supported(name); });
    });
  }));
  LUMENARK_RETURN_IF_ERROR(
      registry.add("ndi_ptz", [](std::string name, app::Json order_json) -> Result<app::OnBlockingPool> {
        // Parsed before anything is queued, so a malformed order is reported against its argument
        // and opens no receiver.
        Result<visca::PtzMove> order = visca::ptz_move_from_json(order_json);
        if (!order.ok()) return fail(app::invalid_arg_error("ndi_ptz", "order", order.message()));
        ndi_runtime_once();
        return app::on_blocking_pool([name = std::move(name), move = *order] {
          return bool_answer([&] { return ndi_receive::ptz_move(name, move); });
        });
      }));
  // Reached only when all five commands were added; an earlier failure returns and leaves the
  // resolver as it was.
  camera::set_ndi_frames(std::make_shared<ReceiverFrames>());
  return ok_status();
}

}  // namespace lumenark::ndi_in
