/*
 * Gives each refused limit its own log in CastShared and hands that log a text made of the bound
 * and its unit. The bounds come from the run's settings, except the total of sound listeners,
 * which is a protocol constant.
 */
#include "cast/limit_refusals.h"

#include <string>

namespace lumenark::cast {

void note_refusal(CastShared& shared, RefusedLimit limit) {
  const CastLimits& limits = shared.settings->limits;
  // There is no default branch, so a compiler that warns about unhandled enumerators can point
  // here when one is added.
  switch (limit) {
    case RefusedLimit::kConnections:
      shared.refused_connections.refused(std::to_string(limits.max_connections) + " connections");
      return;
    case RefusedLimit::kConnectionsPerAddress:
      shared.refused_address_connections.refused(std::to_string(limits.max_connections_per_address) + " per address");
      return;
    case RefusedLimit::kSessions:
      shared.refused_sessions.refused(std::to_string(limits.max_sessions) + " viewer sessions");
      return;
    case RefusedLimit::kSessionsPerAddress:
      shared.refused_address_sessions.refused(std::to_string(limits.max_sessions_per_address) + " per address");
      return;
    case RefusedLimit::kListeners:
      shared.refused_listeners.refused(std::to_string(protocol::kMaxSoundListeners) + " sound listeners");
      return;
    case RefusedLimit::kListenersPerAddress:
      shared.refused_address_listeners.refused(std::to_string(limits.sound_places_per_address) + " per address");
      return;
    case RefusedLimit::kNone:
      return;
  }
}

}  // namespace lumenark::cast
