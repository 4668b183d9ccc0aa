#include "visca/visca_commands.h"

#include "visca/visca.h"

namespace lumenark::visca {
namespace {

template <typename T>
Result<T> argument(Result<T> read, std::string_view command, std::string_view key) {
  if (!read.ok()) return fail(app::invalid_arg_error(command, key, read.message()));
  return read;
}

}  // namespace

Status register_visca_commands(app::CommandRegistry& registry) {
  LUMENARK_RETURN_IF_ERROR(
      registry.add("visca_move", [](app::Json target_json, app::Json order_json) -> Result<app::OnBlockingPool> {
        LUMENARK_ASSIGN_OR_RETURN(Target target, argument(target_from_json(target_json), "visca_move", "target"));
        LUMENARK_ASSIGN_OR_RETURN(PtzMove order, argument(ptz_move_from_json(order_json), "visca_move", "order"));
        return app::on_blocking_pool([target, order] {
          bool sent = false;
          try {
            sent = visca_move_blocking(target, order);
          } catch (...) {
            // A failed task is a move that did not go out.
          }
          return shell::InvokeResponse::of_json(sent);
        });
      }));
  LUMENARK_RETURN_IF_ERROR(registry.add("visca_status", [](app::Json target_json) -> Result<app::StartOnBlockingPool> {
    LUMENARK_ASSIGN_OR_RETURN(Target target, argument(target_from_json(target_json), "visca_status", "target"));
    // The inquiry goes out from the pool; the wait for the answer holds no thread of it.
    return app::StartOnBlockingPool{[target](shell::Responder responder) {
      visca_probe_start(target, [responder](Result<bool> answered) {
        if (!answered.ok()) return responder.reject(answered.message());
        responder.resolve(*answered);
      });
    }};
  }));
  return ok_status();
}

}  // namespace lumenark::visca
