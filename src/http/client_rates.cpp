/*
 * Decides whether a client address may go on now or how long it must wait. Under one lock, Take
 * drops refilled entries from the old end of the list, finds or makes the caller's entry, moves it
 * to the recent end and draws on its bucket. Table and list hold the same addresses, so both must
 * change together.
 */
#include "http/client_rates.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string_view>

namespace vg::http {
namespace {

// Entries looked at for forgetting per request: enough to keep up with
// arrivals, few enough that no request pays for many.
constexpr int kForgetPerTake = 2;

}  // namespace

size_t ClientRates::Hash::operator()(const ClientKey& k) const {
  return std::hash<std::string_view>{}(std::string_view(reinterpret_cast<const char*>(k.data()), k.size()));
}

ClientRates::ClientRates(double rate, uint32_t burst, size_t cap)
    : rate_(rate), burst_(std::max<uint32_t>(burst, 1)), cap_(std::max<size_t>(cap, 1)) {}

// The list node goes first: its iterator is stored in the table entry erased next.
void ClientRates::Forget(std::unordered_map<ClientKey, Entry, Hash>::iterator it) {
  order_.erase(it->second.seen);
  table_.erase(it);
}

ClientRates::Clock::duration ClientRates::Take(const ClientKey& client, Clock::time_point now) {
  std::lock_guard g(mu_);
  for (int i = 0; i < kForgetPerTake && !order_.empty(); ++i) {
    auto oldest = table_.find(order_.front());
    if (oldest->first == client || !oldest->second.bucket.FullAt(now)) break;
    Forget(oldest);
  }
  auto it = table_.find(client);
  if (it == table_.end()) {
    if (table_.size() >= cap_) Forget(table_.find(order_.front()));
    it = table_.try_emplace(client, rate_, burst_).first;
    it->second.seen = order_.insert(order_.end(), client);
  } else {
    // Splicing relinks the node without invalidating the stored iterator.
    order_.splice(order_.end(), order_, it->second.seen);
  }
  return it->second.bucket.Take(now);
}

size_t ClientRates::Size() {
  std::lock_guard g(mu_);
  return table_.size();
}

}  // namespace vg::http
