// One simulated device: what the hub reports about it (its Device message,
// fixed for its life), its motion, its clock, and the state that requests
// change (shot delay, registers, zero, battery).
//
// The device clock starts at construction; timestamps are its microseconds,
// wrapping at 2^32.
//
// Shot delay: the current value, which SetShotDelay sets, and the saved
// value, which SaveShotDelay stores and ResetShotDelay goes back to; a new
// device has both at its default. Registers hold what was written (0 before
// any write), per (port, bank, address). The zero is an offset added to the
// aim point and to the pose translation.
//
// Thread-safety: the identity and motion are immutable; the state behind
// the accessors is guarded by a mutex of its own that nothing else is
// taken under, so any thread may call anything, also while holding other
// locks.
#ifndef VHUB_SIM_SIM_DEVICE_H_
#define VHUB_SIM_SIM_DEVICE_H_

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "vhub_sim/motion.h"
#include "vhub_sim_wire/hub.pb.h"

namespace vhub_sim {

using Clock = std::chrono::steady_clock;

inline constexpr size_t kUuidSize = 6;

struct Zero {
  Vector2 aim_offset{0, 0};
  Vector3 translation_offset{0, 0, 0};
};

struct Battery {
  uint32_t percent = 100;
  bool charging = false;
};

class SimDevice {
 public:
  SimDevice(wire::Device info, MotionModel motion, uint32_t screen_id,
            uint32_t default_shot_delay, Battery battery);

  const wire::Device& info() const { return info_; }
  // The Device message serialised, as events carry it.
  const std::string& info_bytes() const { return info_bytes_; }
  // The 6-byte uuid, the key by which requests name the device.
  const std::string& uuid() const { return info_.uuid(); }
  const std::string& name() const { return info_.name(); }
  const MotionModel& motion() const { return motion_; }
  uint32_t screen_id() const { return screen_id_; }

  Clock::time_point start() const { return start_; }
  // Device clock: seconds since start, and its microsecond timestamp.
  double seconds_at(Clock::time_point when) const;
  static uint32_t timestamp(double seconds);

  uint32_t shot_delay() const;
  // Each returns whether the current value changed.
  bool set_shot_delay(uint32_t delay_ms);
  bool reset_shot_delay();  // current := saved
  void save_shot_delay();   // saved := current

  uint32_t read_register(uint32_t port, uint32_t bank, uint32_t address) const;
  void write_register(uint32_t port, uint32_t bank, uint32_t address,
                      uint32_t data);

  void set_zero(const Zero& zero);
  // The motion's tracking sample at `seconds`, the zero added.
  TrackingSample tracking(double seconds) const;

  Battery battery() const;
  // One step of drain (down to 5%, then charging) or charge (up to 100%,
  // then draining); returns the new state.
  Battery step_battery();

 private:
  const wire::Device info_;
  const std::string info_bytes_;
  const MotionModel motion_;
  const uint32_t screen_id_;
  const Clock::time_point start_;

  mutable std::mutex mutex_;
  uint32_t shot_delay_;
  uint32_t saved_shot_delay_;
  std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> registers_;
  Zero zero_;
  Battery battery_;
};

// The first 6 bytes of a requested uuid, zero-filled, as devices are keyed.
std::string uuid_key(const std::string& uuid);

}  // namespace vhub_sim

#endif  // VHUB_SIM_SIM_DEVICE_H_
