/*
 * Identity, motion, screen and start time are fixed in the constructor, while shot delay,
 * registers, zero and battery are read and changed only under mutex_. tracking adds a locked copy
 * of the zero to the immutable motion sample. uuid_key turns a requested uuid into the fixed-size
 * key.
 */
#include "vhub_sim/sim_device.h"

#include <cmath>

namespace vhub_sim {

SimDevice::SimDevice(wire::Device info, MotionModel motion, uint32_t screen_id,
                     uint32_t default_shot_delay, Battery battery)
    : info_(std::move(info)),
      info_bytes_(info_.SerializeAsString()),
      motion_(motion),
      screen_id_(screen_id),
      start_(Clock::now()),
      shot_delay_(default_shot_delay),
      saved_shot_delay_(default_shot_delay),
      battery_(battery) {}

double SimDevice::seconds_at(Clock::time_point when) const {
  return std::chrono::duration<double>(when - start_).count();
}

uint32_t SimDevice::timestamp(double seconds) {
  // Rounded to whole microseconds, then truncated through 64 bits to 32, so the value wraps every
  // 2^32 us; e.g. 4295.0 s gives 4295000000 - 4294967296 = 32704.
  return static_cast<uint32_t>(
      static_cast<uint64_t>(std::llround(seconds * 1e6)));
}

uint32_t SimDevice::shot_delay() const {
  std::lock_guard lock(mutex_);
  return shot_delay_;
}

bool SimDevice::set_shot_delay(uint32_t delay_ms) {
  std::lock_guard lock(mutex_);
  const bool changed = shot_delay_ != delay_ms;
  shot_delay_ = delay_ms;
  return changed;
}

bool SimDevice::reset_shot_delay() {
  std::lock_guard lock(mutex_);
  const bool changed = shot_delay_ != saved_shot_delay_;
  shot_delay_ = saved_shot_delay_;
  return changed;
}

void SimDevice::save_shot_delay() {
  std::lock_guard lock(mutex_);
  saved_shot_delay_ = shot_delay_;
}

uint32_t SimDevice::read_register(uint32_t port, uint32_t bank,
                                  uint32_t address) const {
  std::lock_guard lock(mutex_);
  auto found = registers_.find({port, bank, address});
  return found == registers_.end() ? 0 : found->second;
}

void SimDevice::write_register(uint32_t port, uint32_t bank, uint32_t address,
                               uint32_t data) {
  std::lock_guard lock(mutex_);
  registers_[{port, bank, address}] = data;
}

void SimDevice::set_zero(const Zero& zero) {
  std::lock_guard lock(mutex_);
  zero_ = zero;
}

TrackingSample SimDevice::tracking(double seconds) const {
  TrackingSample sample = motion_.tracking(seconds);
  Zero zero;
  {
    std::lock_guard lock(mutex_);
    // Only the zero is copied under the lock; the motion is immutable, so the sample is computed
    // without the lock.
    zero = zero_;
  }
  for (int i = 0; i < 2; ++i) sample.aimpoint[i] += zero.aim_offset[i];
  for (int i = 0; i < 3; ++i) sample.translation[i] += zero.translation_offset[i];
  return sample;
}

Battery SimDevice::battery() const {
  std::lock_guard lock(mutex_);
  return battery_;
}

Battery SimDevice::step_battery() {
  std::lock_guard lock(mutex_);
  if (battery_.charging) {
    if (battery_.percent < 100) ++battery_.percent;
    // Checked after the step, so reaching 100 switches to draining in the same call; a charging
    // device already at 100 just switches.
    if (battery_.percent >= 100) battery_.charging = false;
  } else {
    if (battery_.percent > 5) --battery_.percent;
    if (battery_.percent <= 5) battery_.charging = true;
  }
  return battery_;
}

std::string uuid_key(const std::string& uuid) {
  std::string key = uuid.substr(0, kUuidSize);
  // Short uuids are padded with NUL bytes and long ones are cut, so e.g. "abc" becomes "abc"
  // followed by three NULs.
  key.resize(kUuidSize, '\0');
  return key;
}

}  // namespace vhub_sim
