// TrackingHistory: the exported, lock-guarded ring of tracking events.
//
// One blocking mutex guards the ring; it is held only for slot arithmetic
// and one copy. A failure while it is held (a push into capacity 0) marks
// the history broken, and every later operation fails.
//
// Thread-safety: every member may be called from any thread.
#ifndef VORC_TRACKING_HISTORY_TRACKING_HISTORY_H_
#define VORC_TRACKING_HISTORY_TRACKING_HISTORY_H_

#include <mutex>
#include <optional>

#include "vorc/boundary/handle_table.h"
#include "vorlin_hub_client/src/tracking_history/tracking_ring.h"

namespace vorc {

class TrackingHistory {
 public:
  static constexpr ObjectKind kKind = ObjectKind::kTrackingHistory;

  // Throws InternalFailure when the slots cannot be allocated.
  explicit TrackingHistory(uint32_t capacity);

  // Each throws InternalFailure when the history is (or becomes) broken.
  void push(const vorlin_hub_common::TrackingEvent& event);
  std::optional<vorlin_hub_common::TrackingEvent> latest();
  std::optional<vorlin_hub_common::TrackingEvent> closest(uint32_t timestamp);

 private:
  void check_usable() const;  // REQUIRES: mutex_ held

  std::mutex mutex_;
  bool broken_ = false;
  vorlin_hub_client::TrackingRing ring_;
};

}  // namespace vorc

#endif  // VORC_TRACKING_HISTORY_TRACKING_HISTORY_H_
