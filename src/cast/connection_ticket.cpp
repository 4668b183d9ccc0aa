/*
 * Turns an admission decision into a ticket, which keeps the shared state alive for as long as the
 * place is held.
 */
#include "cast/connection_ticket.h"

namespace lumenark::cast {

std::unique_ptr<ConnectionTicket> ConnectionTicket::take(const std::shared_ptr<CastShared>& shared,
                                                         const std::string& address, bool* address_full) {
  const CastLimits& limits = shared->settings->limits;
  ConnectionAdmission::Taken taken =
      shared->admission.take(address, limits.max_connections_per_address, limits.max_places_closing);
  if (address_full) *address_full = taken.address_full;
  if (!taken.place) return nullptr;
  // Null also when the victim has no holder attached yet; its later attach then returns false.
  if (taken.evicted) taken.evicted->evict();
  return std::unique_ptr<ConnectionTicket>(new ConnectionTicket(shared, std::move(taken.place)));
}

}  // namespace lumenark::cast
