/*
 * Ignores SIGPIPE, then adds three named commands to the registry, each a lambda that forwards to
 * a session function.
 */
#include "rtmp/rtmp_commands.h"

#include <csignal>

#include "rtmp/rtmp_session.h"

namespace lumenark::rtmp {

Status register_rtmp_commands(app::CommandRegistry& registry) {
  std::signal(SIGPIPE, SIG_IGN);
  // A failed add returns its error at once, so the commands after it are not added.
  LUMENARK_RETURN_IF_ERROR(registry.add(
      "rtmp_start", [](shell::App& app, std::string label, std::string url, std::string key,
                       std::uint32_t bitrate_kbps) { return rtmp_start(app, label, url, key, bitrate_kbps); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("rtmp_status", [] { return rtmp_status_value(); }));
  LUMENARK_RETURN_IF_ERROR(registry.add("rtmp_stop", [] { return rtmp_stop(); }));
  return ok_status();
}

}  // namespace lumenark::rtmp
