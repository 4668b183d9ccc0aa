// `note_refusal`, the log of a refusal at one of the run's limits on connections, viewer sessions
// and sound listeners: each limit keeps its own run of refusals (see RefusalLog), whose first line
// names that limit. Any thread.
#pragma once

#include "cast/cast_state.h"

namespace lumenark::cast {

enum class RefusedLimit {
  kNone = 0,
  kConnections,            // the run's connection cap
  kConnectionsPerAddress,  // one address's share of it
  kSessions,               // the run's /ws places
  kSessionsPerAddress,     // one address's share of them
  kListeners,              // the run's /live/sound places
  kListenersPerAddress,    // one address's share of them
};

// One refusal at `limit`, counted in that limit's run; its first logs the limit's bound.
void note_refusal(CastShared& shared, RefusedLimit limit);

}  // namespace lumenark::cast
