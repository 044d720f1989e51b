// soak: runs the library for a long time against a hub that keeps dying,
// and fails if a call never ends or the process keeps growing. Run by
// hand, not in CI:
//
//   soak [--minutes N] [--threads N] [--sim PATH] [--kill-every SECONDS]
//        [--seed N]
//
//   --minutes N         how long to run (default 10; fractions allowed)
//   --threads N         client threads (default 4)
//   --sim PATH          the vhub-sim program (default: the one built beside
//                       this program, else build/vhub_sim/vhub-sim)
//   --kill-every S      SIGKILL the hub and start it again every S seconds,
//                       give or take a fifth (default 5; 0: never)
//   --seed N            seed of every random choice (default 1)
//
// The exported Client always connects to "@vhub.sock", so the program runs
// in a network namespace of its own (it re-executes itself under `unshare
// --net`, which needs root), where its own vhub-sim is the only hub.
//
// It uses only the public header and libvorc.so, and drives every call as
// a binding does: poll with a continuation, poll again on Wake, complete
// on Ready, free. Each client thread loops: make a Client, connect, call
// every request method with a device from get_device_list, open the four
// subscriptions, read some items, drop everything. At random a call is
// cancelled, freed before it completes, or completed before it is ready;
// requests are sometimes queued several at a time on one client, a client
// is sometimes freed before its streams, and a stream before its pending
// next.
//
// Every call is registered from its creation until its free. A call that
// is still there after 60 s, or a thread that makes no progress for that
// long, is a hang: the program prints it and exits 1 (the hub answers
// every call or dies within a few seconds, which ends the call). Every
// minute it prints the outcomes per method, the events and stream items
// received, the hub restarts and its resident memory. At the end it
// compares the median resident memory of the last third of the run with
// that of the first third (after a warm-up minute) and exits 1 if it grew
// by more than 20% plus 8 MiB.
//
// Outcome columns: ok; failed (code 1, the method's declared error);
// unexpected (code 2); cancelled (code 3, after cancel or an early
// complete); dropped (freed before it was complete). Records that do not
// decode are counted as malformed, and the first few unexpected errors and
// malformed records are printed as they happen. get_device_list reports a
// failed status from the hub as code 2 ("status: Unavailable, message:
// ..."), so a few of those come with every hub restart; anywhere else,
// code 2 means a record or reply the library could not convert.

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include "records.h"
}
#include "vorc/vorc.h"

#ifndef VORC_SOAK_SIM
#define VORC_SOAK_SIM "build/vhub_sim/vhub-sim"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kHangLimit = 60s;
constexpr const char* kNamespaceVariable = "VORC_SOAK_NETNS";
constexpr const char* kHubSocket = "vhub.sock";  // abstract, without the NUL
// A high event rate: about 6000 events a second from three devices, and a
// device that comes or goes every 2 s.
constexpr const char* kSimOptions =
    "--devices 3 --rate 1000 --accel-rate 1000 --impact-interval 0.5 "
    "--packet-interval 0.2 --battery-period 1 --churn 2";

// ---- Options --------------------------------------------------------------

struct Options {
  double minutes = 10;
  int threads = 4;
  std::string sim = VORC_SOAK_SIM;
  double kill_every = 5;
  uint64_t seed = 1;
};

int usage(FILE* out, int status) {
  std::fputs(
      "usage: soak [--minutes N] [--threads N] [--sim PATH] "
      "[--kill-every SECONDS] [--seed N]\n",
      out);
  return status;
}

std::optional<double> number(const char* text, double low, double high) {
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(value >= low && value <= high))
    return std::nullopt;
  return value;
}

// Options from the command line, or nothing after printing why not.
std::optional<Options> parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    std::optional<double> n;
    if (arg == "--minutes" && (n = number(value, 0.05, 100000))) {
      o.minutes = *n;
    } else if (arg == "--threads" && (n = number(value, 1, 64))) {
      o.threads = static_cast<int>(*n);
    } else if (arg == "--kill-every" && (n = number(value, 0, 100000))) {
      o.kill_every = *n;
    } else if (arg == "--seed" && (n = number(value, 0, 1e15))) {
      o.seed = static_cast<uint64_t>(*n);
    } else if (arg == "--sim") {
      o.sim = value;
    } else {
      std::fprintf(stderr, "soak: bad option %s %s\n", arg.c_str(), value);
      return std::nullopt;
    }
  }
  return o;
}

// ---- Method families and their counts -------------------------------------

enum Fam {
  kConnect,
  kGetDeviceList,
  kGetAccessoryMap,
  kGetScreenInfo,
  kGetShotDelay,
  kSetShotDelay,
  kResetShotDelay,
  kSaveShotDelay,
  kReadRegister,
  kWriteRegister,
  kWriteVendor,
  kFlashSettings,
  kZero,
  kResetZero,
  kUpdateAccessoryInfoMap,
  kSubscribeEvents,
  kSubscribeDeviceList,
  kSubscribeAccessoryMap,
  kSubscribeShotDelay,
  kNextEvent,
  kNextDeviceList,
  kNextAccessoryMap,
  kNextShotDelay,
  kFamCount
};

const char* const kFamName[kFamCount] = {
    "connect",
    "get_device_list",
    "get_accessory_map",
    "get_screen_info_by_id",
    "get_shot_delay",
    "set_shot_delay",
    "reset_shot_delay",
    "save_shot_delay",
    "read_register",
    "write_register",
    "write_vendor",
    "flash_settings",
    "zero",
    "reset_zero",
    "update_accessory_info_map",
    "subscribe_events",
    "subscribe_device_list",
    "subscribe_accessory_map",
    "subscribe_shot_delay",
    "eventstream.next",
    "deviceliststream.next",
    "accessorymapstream.next",
    "shotdelaystream.next",
};

// The request methods a cycle calls, besides connect and subscriptions.
constexpr Fam kRequests[] = {
    kGetDeviceList, kGetAccessoryMap,        kGetScreenInfo,
    kGetShotDelay,  kSetShotDelay,           kResetShotDelay,
    kSaveShotDelay, kReadRegister,           kWriteRegister,
    kWriteVendor,   kFlashSettings,          kZero,
    kResetZero,     kUpdateAccessoryInfoMap,
};

// Methods whose declared error is a GeneralError (an object handle in the
// payload); every other one declares a ClientError.
bool declares_general_error(Fam f) {
  return f == kConnect || f == kGetDeviceList || f == kGetAccessoryMap;
}

// ClientError variants.
constexpr int32_t kStreamEnd = 2;  // 1 is NotConnected

enum class Kind { kVoid, kU8, kU16, kU64, kBuffer };

Kind kind_of(Fam f) {
  switch (f) {
    case kGetDeviceList:
    case kGetAccessoryMap:
    case kGetScreenInfo:
    case kNextEvent:
    case kNextDeviceList:
    case kNextAccessoryMap:
      return Kind::kBuffer;
    case kGetShotDelay:
    case kResetShotDelay:
    case kNextShotDelay:
      return Kind::kU16;
    case kReadRegister:
      return Kind::kU8;
    case kSubscribeEvents:
    case kSubscribeDeviceList:
    case kSubscribeAccessoryMap:
    case kSubscribeShotDelay:
      return Kind::kU64;
    default:
      return Kind::kVoid;
  }
}

struct FutureFns {
  void(VORC_CALL* poll)(uint64_t, FutureContinuation, uint64_t);
  void(VORC_CALL* cancel)(uint64_t);
  void(VORC_CALL* release)(uint64_t);
};

FutureFns fns_of(Kind kind) {
  switch (kind) {
    case Kind::kVoid:
      return {ffi_vorc_future_poll_void, ffi_vorc_future_cancel_void,
              ffi_vorc_future_free_void};
    case Kind::kU8:
      return {ffi_vorc_future_poll_u8, ffi_vorc_future_cancel_u8,
              ffi_vorc_future_free_u8};
    case Kind::kU16:
      return {ffi_vorc_future_poll_u16, ffi_vorc_future_cancel_u16,
              ffi_vorc_future_free_u16};
    case Kind::kU64:
      return {ffi_vorc_future_poll_u64, ffi_vorc_future_cancel_u64,
              ffi_vorc_future_free_u64};
    case Kind::kBuffer:
      break;
  }
  return {ffi_vorc_future_poll_buffer, ffi_vorc_future_cancel_buffer,
          ffi_vorc_future_free_buffer};
}

enum Column { kOk, kFailed, kUnexpected, kCancelled, kDropped, kColumnCount };

struct Stats {
  std::atomic<uint64_t> calls[kFamCount][kColumnCount] = {};
  std::atomic<uint64_t> events[KIND_COUNT] = {};
  std::atomic<uint64_t> stream_ends{0};
  std::atomic<uint64_t> malformed{0};
  std::atomic<uint64_t> cycles{0};
  std::atomic<uint64_t> hub_restarts{0};
  std::atomic<uint64_t> hub_deaths{0};  // exits the supervisor did not cause
};

Stats stats;

// Prints the first few of a kind of anomaly as it happens.
void note(std::atomic<int>& budget, const std::string& text) {
  if (budget.fetch_sub(1) > 0) std::fprintf(stderr, "soak: %s\n", text.c_str());
}
std::atomic<int> unexpected_budget{20};
std::atomic<int> malformed_budget{10};

// ---- Hang detection --------------------------------------------------------

// Every call from its creation until its free, and every thread's last
// step: the watchdog reports whatever stays longer than kHangLimit.
class Tracker {
 public:
  explicit Tracker(int threads) : progress_(threads) {
    for (auto& p : progress_) p.store(Clock::now().time_since_epoch().count());
  }

  uint64_t add(Fam fam, int thread, const char* mode) {
    std::lock_guard lock(mutex_);
    uint64_t id = ++last_;
    calls_.emplace(id, Entry{fam, thread, mode, Clock::now()});
    return id;
  }
  void remove(uint64_t id) {
    std::lock_guard lock(mutex_);
    calls_.erase(id);
  }
  void step(int thread, const char* doing) {
    doing_[thread % doing_.size()].store(doing);
    progress_[thread].store(Clock::now().time_since_epoch().count());
  }

  // A description of every hang, empty if there is none.
  std::string hangs() {
    std::string out;
    auto now = Clock::now();
    auto age = [&](Clock::time_point since) {
      return std::to_string(
          std::chrono::duration_cast<std::chrono::seconds>(now - since)
              .count());
    };
    std::lock_guard lock(mutex_);
    for (const auto& [id, e] : calls_) {
      if (now - e.start < kHangLimit) continue;
      out += "  call " + std::to_string(id) + ": " + kFamName[e.fam] +
             " of thread " + std::to_string(e.thread) + " (" + e.mode +
             "), pending for " + age(e.start) + " s\n";
    }
    for (size_t t = 0; t < progress_.size(); ++t) {
      Clock::time_point last{Clock::duration(progress_[t].load())};
      if (now - last < kHangLimit) continue;
      const char* doing = doing_[t % doing_.size()].load();
      out += "  thread " + std::to_string(t) + ": no progress for " +
             age(last) + " s, last step: " + (doing ? doing : "?") + "\n";
    }
    return out;
  }

 private:
  struct Entry {
    Fam fam;
    int thread;
    const char* mode;
    Clock::time_point start;
  };
  std::mutex mutex_;
  std::map<uint64_t, Entry> calls_;
  uint64_t last_ = 0;
  std::vector<std::atomic<int64_t>> progress_;
  std::array<std::atomic<const char*>, 64> doing_{};
};

Tracker* tracker = nullptr;

// ---- Driving one call ------------------------------------------------------

enum class Mode {
  kNormal,         // poll until Ready (or a give-up time), complete
  kCancel,         // poll, cancel a moment later, poll until Ready, complete
  kFreeEarly,      // poll, free a moment later without completing
  kCompleteEarly,  // poll, complete a moment later whether Ready or not
};

const char* mode_name(Mode m) {
  switch (m) {
    case Mode::kNormal:
      return "driven to its end";
    case Mode::kCancel:
      return "cancelled";
    case Mode::kFreeEarly:
      return "freed early";
    case Mode::kCompleteEarly:
      break;
  }
  return "completed early";
}

// What complete gave. The caller owns `value` when it is a stream handle
// (code 0) and `bytes` (code 0, buffer methods).
struct Outcome {
  bool completed = false;  // false: freed before it was complete
  int8_t code = 0;
  uint64_t value = 0;
  ByteBuffer bytes{};
  int32_t client_error = 0;  // code 1 of a ClientError method
};

class Pending;

// The calls of one client thread, driven as a binding's scheduler drives
// them: every call whose continuation says Wake is polled again, not only
// the one the thread is waiting for. (A call makes progress only when it
// is polled, and the requests of one Client take their turns in order, so
// waiting on a later call while ignoring an earlier one's Wake would wait
// for ever.)
class Driver {
 public:
  // Polls woken calls until `target` is Ready (true) or `until` passes
  // (false: it is still pending).
  bool wait(Pending& target, std::optional<Clock::time_point> until);

 private:
  friend class Pending;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Pending*> woken_;  // told Wake, not polled since
};

// One asynchronous call: owns its future until release. The continuation
// only records its code; the driver polls again on Wake.
class Pending {
 public:
  Pending(Driver& driver, uint64_t future, Fam fam, int thread, Mode mode)
      : driver_(driver),
        future_(future),
        fam_(fam),
        fns_(fns_of(kind_of(fam))),
        id_(tracker->add(fam, thread, mode_name(mode))) {}
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;
  ~Pending() { release(); }

  Fam fam() const { return fam_; }

  void poll() {
    {
      std::lock_guard lock(driver_.mutex_);
      answered_ = false;
    }
    fns_.poll(future_, &Pending::on_progress,
              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)));
  }

  // Polls (this call and the driver's other woken calls) until Ready or
  // `until`; false: still pending.
  bool wait_ready(std::optional<Clock::time_point> until) {
    return driver_.wait(*this, until);
  }

  void cancel() { fns_.cancel(future_); }

  Outcome complete() {
    Outcome out;
    out.completed = true;
    CallStatus s = {};
    switch (kind_of(fam_)) {
      case Kind::kVoid:
        ffi_vorc_future_complete_void(future_, &s);
        break;
      case Kind::kU8:
        out.value = ffi_vorc_future_complete_u8(future_, &s);
        break;
      case Kind::kU16:
        out.value = ffi_vorc_future_complete_u16(future_, &s);
        break;
      case Kind::kU64:
        out.value = ffi_vorc_future_complete_u64(future_, &s);
        break;
      case Kind::kBuffer:
        out.bytes = ffi_vorc_future_complete_buffer(future_, &s);
        break;
    }
    out.code = s.code;
    if (s.code != VORC_CALL_SUCCESS) {
      ffi_vorc_buffer_free(out.bytes, nullptr);  // the failure's placeholder
      out.bytes = {};
      out.value = 0;
      take_error(s, out);
    }
    return out;
  }

  // Frees the future: a call still pending is abandoned. A continuation
  // still stored is called before free returns, so nothing touches this
  // object afterwards.
  void release() {
    if (future_ == 0 && id_ == 0) return;
    {
      std::lock_guard lock(driver_.mutex_);
      auto& woken = driver_.woken_;
      woken.erase(std::remove(woken.begin(), woken.end(), this), woken.end());
    }
    if (future_ != 0) fns_.release(std::exchange(future_, 0));
    tracker->remove(std::exchange(id_, 0));
  }

 private:
  friend class Driver;

  static void VORC_CALL on_progress(uint64_t data, int8_t code) {
    auto* self = reinterpret_cast<Pending*>(static_cast<uintptr_t>(data));
    Driver& driver = self->driver_;
    std::lock_guard lock(driver.mutex_);
    self->code_ = code;
    self->answered_ = true;
    if (code == VORC_FUTURE_WAKE) driver.woken_.push_back(self);
    driver.changed_.notify_all();
  }

  // Releases what a failed status holds, keeping the ClientError number.
  void take_error(CallStatus& s, Outcome& out) {
    ByteBuffer payload = s.error_buffer;
    if (s.code == VORC_CALL_ERROR && declares_general_error(fam_) &&
        payload.len == 8) {
      uint64_t handle = 0;
      for (int i = 0; i < 8; ++i) handle = handle << 8 | payload.data[i];
      // The message method takes the reference over.
      ByteBuffer text = vorc_fn_method_generalerror_message(handle, nullptr);
      ffi_vorc_buffer_free(text, nullptr);
    } else if (s.code == VORC_CALL_ERROR && payload.len == 4) {
      for (int i = 0; i < 4; ++i)
        out.client_error = out.client_error << 8 | payload.data[i];
    } else if (s.code == VORC_CALL_UNEXPECTED_ERROR ||
               s.code == VORC_CALL_ERROR) {
      std::string text(reinterpret_cast<const char*>(payload.data),
                       payload.len);
      note(unexpected_budget, std::string(kFamName[fam_]) + ": code " +
                                  std::to_string(s.code) + ": " + text);
    }
    ffi_vorc_buffer_free(payload, nullptr);
  }

  Driver& driver_;
  uint64_t future_;
  Fam fam_;
  FutureFns fns_;
  uint64_t id_;
  bool answered_ = false;  // guarded by the driver's mutex, as code_
  int8_t code_ = 0;
};

bool Driver::wait(Pending& target, std::optional<Clock::time_point> until) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (target.answered_ && target.code_ == VORC_FUTURE_READY) return true;
    if (!woken_.empty()) {
      std::vector<Pending*> polls;
      polls.swap(woken_);
      lock.unlock();
      for (Pending* call : polls) call->poll();
      lock.lock();
      continue;
    }
    if (!until) {
      changed_.wait(lock);
    } else if (changed_.wait_until(lock, *until) == std::cv_status::timeout) {
      return target.answered_ && target.code_ == VORC_FUTURE_READY;
    }
  }
}

// ---- Argument records ------------------------------------------------------

void put_be(std::string& out, uint64_t value, int size) {
  for (int i = size - 1; i >= 0; --i)
    out.push_back(static_cast<char>(value >> (8 * i)));
}

void put_f32(std::string& out, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  put_be(out, bits, 4);
}

ByteBuffer argument(const std::string& bytes) {
  CallStatus s = {};
  ByteBuffer b = ffi_vorc_buffer_from_bytes(
      {static_cast<int32_t>(bytes.size()),
       reinterpret_cast<const uint8_t*>(bytes.data())},
      &s);
  if (s.code != VORC_CALL_SUCCESS) {
    ffi_vorc_buffer_free(s.error_buffer, nullptr);
    return {};
  }
  return b;
}

// ---- One client thread ------------------------------------------------------

std::atomic<bool> stopping{false};

class Worker {
 public:
  Worker(int index, uint64_t seed) : index_(index), rng_(seed) {}

  void run() {
    while (!stopping) {
      cycle();
      stats.cycles++;
    }
    step("finished");
  }

 private:
  // ---- Randomness ----

  bool chance(double p) { return std::bernoulli_distribution(p)(rng_); }
  int uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(rng_);
  }
  Mode pick_mode(double odd) {
    if (!chance(odd)) return Mode::kNormal;
    switch (uniform(0, 2)) {
      case 0:
        return Mode::kCancel;
      case 1:
        return Mode::kFreeEarly;
    }
    return Mode::kCompleteEarly;
  }
  // A pause of up to 3 ms before an early cancel, free or complete.
  void moment() {
    if (chance(0.2)) return;
    std::this_thread::sleep_for(std::chrono::microseconds(uniform(0, 3000)));
  }

  void step(const char* doing) { tracker->step(index_, doing); }

  // ---- Calls ----

  // Starts a call of `fam` on a new reference to `client`.
  std::unique_ptr<Pending> start(Fam fam, uint64_t client, Mode mode) {
    step(kFamName[fam]);
    uint64_t c = vorc_fn_clone_client(client, nullptr);
    uint64_t future = 0;
    switch (fam) {
      case kConnect:
        future = vorc_fn_method_client_connect(c);
        break;
      case kGetDeviceList:
        future = vorc_fn_method_client_get_device_list(c);
        break;
      case kGetAccessoryMap:
        future = vorc_fn_method_client_get_accessory_map(c);
        break;
      case kGetScreenInfo:
        future = vorc_fn_method_client_get_screen_info_by_id(
            c, static_cast<uint8_t>(uniform(0, 2)));
        break;
      case kGetShotDelay:
        future = vorc_fn_method_client_get_shot_delay(c, device());
        break;
      case kSetShotDelay:
        future = vorc_fn_method_client_set_shot_delay(
            c, device(), static_cast<uint16_t>(uniform(10, 200)));
        break;
      case kResetShotDelay:
        future = vorc_fn_method_client_reset_shot_delay(c, device());
        break;
      case kSaveShotDelay:
        future = vorc_fn_method_client_save_shot_delay(c, device());
        break;
      case kReadRegister:
        future = vorc_fn_method_client_read_register(
            c, device(), static_cast<uint8_t>(uniform(0, 3)),
            static_cast<uint8_t>(uniform(0, 3)),
            static_cast<uint8_t>(uniform(0, 255)));
        break;
      case kWriteRegister:
        future = vorc_fn_method_client_write_register(
            c, device(), static_cast<uint8_t>(uniform(0, 3)),
            static_cast<uint8_t>(uniform(0, 3)),
            static_cast<uint8_t>(uniform(0, 255)),
            static_cast<uint8_t>(uniform(0, 255)));
        break;
      case kWriteVendor: {
        std::string data;
        int n = uniform(0, 64);
        put_be(data, n, 4);
        for (int i = 0; i < n; ++i) data.push_back(static_cast<char>(i));
        future = vorc_fn_method_client_write_vendor(
            c, device(), static_cast<uint8_t>(uniform(0, 255)), argument(data));
        break;
      }
      case kFlashSettings:
        future = vorc_fn_method_client_flash_settings(c, device());
        break;
      case kZero: {
        std::string translation, target;
        for (int i = 0; i < 3; ++i)
          put_f32(translation, static_cast<float>(uniform(-100, 100)) / 10);
        for (int i = 0; i < 2; ++i)
          put_f32(target, static_cast<float>(uniform(0, 1000)));
        future = vorc_fn_method_client_zero(c, device(), argument(translation),
                                            argument(target));
        break;
      }
      case kResetZero:
        future = vorc_fn_method_client_reset_zero(c, device());
        break;
      case kUpdateAccessoryInfoMap:
        future =
            vorc_fn_method_client_update_accessory_info_map(c, accessories());
        break;
      case kSubscribeEvents:
        future = vorc_fn_method_client_subscribe_events(c);
        break;
      case kSubscribeDeviceList:
        future = vorc_fn_method_client_subscribe_device_list(c);
        break;
      case kSubscribeAccessoryMap:
        future = vorc_fn_method_client_subscribe_accessory_map(c);
        break;
      case kSubscribeShotDelay:
        future = vorc_fn_method_client_subscribe_shot_delay(c, device());
        break;
      default:
        std::abort();  // nexts start in next()
    }
    auto call = std::make_unique<Pending>(driver_, future, fam, index_, mode);
    call->poll();
    return call;
  }

  // Takes a started call to its end by `mode`, counts its outcome, and
  // frees it. A normal call still pending at `give_up` is freed then.
  Outcome settle(std::unique_ptr<Pending> call, Mode mode,
                 std::optional<Clock::duration> give_up = std::nullopt) {
    Outcome out;
    switch (mode) {
      case Mode::kNormal: {
        std::optional<Clock::time_point> until;
        if (give_up) until = Clock::now() + *give_up;
        if (call->wait_ready(until)) out = call->complete();
        break;
      }
      case Mode::kCancel:
        moment();
        call->cancel();
        call->wait_ready(std::nullopt);
        out = call->complete();
        break;
      case Mode::kFreeEarly:
        moment();
        break;
      case Mode::kCompleteEarly:
        moment();
        out = call->complete();
        break;
    }
    Fam fam = call->fam();
    call->release();
    step(kFamName[fam]);
    count(fam, out);
    return out;
  }

  void count(Fam fam, Outcome& out) {
    auto& row = stats.calls[fam];
    if (!out.completed) {
      row[kDropped]++;
      return;
    }
    switch (out.code) {
      case VORC_CALL_SUCCESS:
        row[kOk]++;
        break;
      case VORC_CALL_ERROR:
        row[kFailed]++;
        break;
      case VORC_CALL_UNEXPECTED_ERROR:
        row[kUnexpected]++;
        break;
      default:
        row[kCancelled]++;
        break;
    }
    if (out.code != VORC_CALL_SUCCESS) return;
    switch (fam) {
      case kGetDeviceList:
      case kNextDeviceList: {
        DeviceList list;
        if (check(fam, out.bytes, decode_device_list(out.bytes, &list)))
          remember_devices(list);
        break;
      }
      case kGetAccessoryMap:
      case kNextAccessoryMap: {
        AccessoryMap map;
        check(fam, out.bytes, decode_accessory_map(out.bytes, &map));
        break;
      }
      case kGetScreenInfo: {
        ScreenRecord screen;
        check(fam, out.bytes, decode_screen(out.bytes, &screen));
        break;
      }
      case kNextEvent: {
        EventRecord event;
        if (check(fam, out.bytes, decode_event(out.bytes, &event)) &&
            event.kind > 0 && event.kind < KIND_COUNT)
          stats.events[event.kind]++;
        break;
      }
      default:
        break;
    }
    ffi_vorc_buffer_free(out.bytes, nullptr);
    out.bytes = {};
  }

  // Counts a record that did not decode; true if it did.
  bool check(Fam fam, ByteBuffer bytes, int decoded) {
    if (decoded) return true;
    stats.malformed++;
    std::string hex;
    for (uint64_t i = 0; i < bytes.len && i < 64; ++i) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", bytes.data[i]);
      hex += pair;
    }
    note(malformed_budget, std::string(kFamName[fam]) + ": malformed record (" +
                               std::to_string(bytes.len) + " bytes): " + hex);
    return false;
  }

  // ---- Records ----

  void remember_devices(const DeviceList& list) {
    devices_.assign(list.items, list.items + list.count);
  }

  // A Device argument: one the hub listed (it may have left since), now
  // and then one it never knew.
  ByteBuffer device() {
    DeviceRecord d;
    if (!devices_.empty() && !chance(0.05)) {
      d = devices_[uniform(0, static_cast<int>(devices_.size()) - 1)];
    } else {
      std::memset(&d, 0, sizeof d);
      const uint8_t uuid[6] = {0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
      std::memcpy(d.uuid, uuid, sizeof uuid);
      d.transport = TRANSPORT_USB;
      d.events_transport = EVENTS_WIRED;
      std::snprintf(d.name, sizeof d.name, "soak unknown");
    }
    return device_argument(&d);
  }

  // One or two AccessoryInfoMapEntry records, keyed from a small set so
  // that the hub's map stays small.
  ByteBuffer accessories() {
    std::string bytes;
    int n = uniform(1, 2);
    put_be(bytes, n, 4);
    for (int i = 0; i < n; ++i) {
      put_be(bytes, 0x5a0000000000ULL + uniform(1, 4), 8);
      std::string name = "soak " + std::to_string(index_);
      put_be(bytes, name.size(), 4);
      bytes += name;
      put_be(bytes, uniform(1, 2), 4);  // DryFireMag or MantisX
      if (chance(0.5)) {
        bytes.push_back(1);
        put_be(bytes, 0x010203040506ULL, 8);
      } else {
        bytes.push_back(0);
      }
    }
    return argument(bytes);
  }

  // ---- Streams ----

  struct StreamKind {
    Fam subscribe;
    Fam next;
    uint64_t (*clone)(uint64_t, CallStatus*);
    void (*free)(uint64_t, CallStatus*);
    uint64_t (*next_fn)(uint64_t);
    bool busy;  // items come all the time while the hub is up
  };

  static constexpr StreamKind kStreams[4] = {
      {kSubscribeEvents, kNextEvent, vorc_fn_clone_eventstream,
       vorc_fn_free_eventstream, vorc_fn_method_eventstream_next, true},
      {kSubscribeDeviceList, kNextDeviceList, vorc_fn_clone_deviceliststream,
       vorc_fn_free_deviceliststream, vorc_fn_method_deviceliststream_next,
       false},
      {kSubscribeAccessoryMap, kNextAccessoryMap,
       vorc_fn_clone_accessorymapstream, vorc_fn_free_accessorymapstream,
       vorc_fn_method_accessorymapstream_next, false},
      {kSubscribeShotDelay, kNextShotDelay, vorc_fn_clone_shotdelaystream,
       vorc_fn_free_shotdelaystream, vorc_fn_method_shotdelaystream_next,
       false},
  };

  struct OpenStream {
    const StreamKind* kind;
    uint64_t handle;
  };

  std::unique_ptr<Pending> start_next(const OpenStream& s, Mode mode) {
    step(kFamName[s.kind->next]);
    uint64_t future = s.kind->next_fn(s.kind->clone(s.handle, nullptr));
    auto call =
        std::make_unique<Pending>(driver_, future, s.kind->next, index_, mode);
    call->poll();
    return call;
  }

  // How long to wait for an item: a busy stream's next, and the first
  // item of any stream (the hub sends the current value at once), end by
  // themselves; a later item of a quiet stream may never come.
  std::optional<Clock::duration> item_wait(const OpenStream& s, int item) {
    if (s.kind->busy || item == 0) return std::nullopt;
    return std::chrono::milliseconds(uniform(100, 2000));
  }

  // Reads up to `items` items; false once the stream has ended.
  bool read(const OpenStream& s, int items) {
    for (int i = 0; i < items && !stopping; ++i) {
      Mode mode = pick_mode(0.05);
      Outcome out = settle(start_next(s, mode), mode, item_wait(s, i));
      if (!out.completed && mode == Mode::kNormal) return true;  // quiet
      if (out.code == VORC_CALL_ERROR && out.client_error == kStreamEnd) {
        stats.stream_ends++;
        return false;
      }
    }
    return true;
  }

  void close(const OpenStream& s, bool ended) {
    step("free stream");
    if (ended || !chance(0.2)) {
      s.kind->free(s.handle, nullptr);
      return;
    }
    // A next still pending keeps the stream alive after its last handle
    // is gone.
    auto call = start_next(s, Mode::kNormal);
    s.kind->free(s.handle, nullptr);
    Outcome out = settle(std::move(call), Mode::kNormal, item_wait(s, 1));
    if (out.code == VORC_CALL_ERROR && out.client_error == kStreamEnd)
      stats.stream_ends++;
  }

  // ---- The cycle ----

  void cycle() {
    step("client_new");
    CallStatus s = {};
    uint64_t client = vorc_fn_constructor_client_new(&s);
    if (s.code != VORC_CALL_SUCCESS) {
      ffi_vorc_buffer_free(s.error_buffer, nullptr);
      return;
    }
    if (chance(0.05)) {
      // Before connect: fails at once.
      Fam fam =
          kRequests[uniform(0, static_cast<int>(std::size(kRequests)) - 1)];
      settle(start(fam, client, Mode::kNormal), Mode::kNormal);
    }
    Mode mode = pick_mode(0.15);
    Outcome connected = settle(start(kConnect, client, mode), mode);
    if (connected.code != VORC_CALL_SUCCESS || !connected.completed) {
      step("free client");
      vorc_fn_free_client(client, nullptr);
      if (connected.code == VORC_CALL_ERROR)
        std::this_thread::sleep_for(
            std::chrono::milliseconds(uniform(10, 200)));
      return;
    }

    settle(start(kGetDeviceList, client, Mode::kNormal), Mode::kNormal);

    std::vector<Fam> order(std::begin(kRequests), std::end(kRequests));
    std::shuffle(order.begin(), order.end(), rng_);
    for (size_t i = 0; i < order.size() && !stopping;) {
      // Now and then several requests queue up on the client at once.
      size_t n =
          chance(0.3) ? std::min<size_t>(uniform(2, 5), order.size() - i) : 1;
      std::vector<std::pair<std::unique_ptr<Pending>, Mode>> batch;
      for (size_t k = 0; k < n; ++k) {
        Mode m = pick_mode(0.3);
        batch.emplace_back(start(order[i + k], client, m), m);
      }
      std::shuffle(batch.begin(), batch.end(), rng_);
      for (auto& [call, m] : batch) settle(std::move(call), m);
      i += n;
    }

    std::vector<OpenStream> streams;
    for (const StreamKind& kind : kStreams) {
      Mode m = pick_mode(0.1);
      Outcome out = settle(start(kind.subscribe, client, m), m);
      if (out.completed && out.code == VORC_CALL_SUCCESS)
        streams.push_back({&kind, out.value});
    }
    // Streams keep the connection after their Client is gone.
    bool client_freed = chance(0.3);
    if (client_freed) {
      step("free client");
      vorc_fn_free_client(client, nullptr);
    }
    std::shuffle(streams.begin(), streams.end(), rng_);
    for (const OpenStream& stream : streams) {
      bool ended =
          !read(stream, stream.kind->busy ? uniform(1, 3000) : uniform(1, 3));
      close(stream, ended);
    }
    if (!client_freed) {
      step("free client");
      vorc_fn_free_client(client, nullptr);
    }
  }

  int index_;
  std::mt19937_64 rng_;
  Driver driver_;
  std::vector<DeviceRecord> devices_;
};

// ---- The hub ---------------------------------------------------------------

class Hub {
 public:
  Hub(std::string path, uint64_t seed) : path_(std::move(path)), seed_(seed) {}

  // Starts vhub-sim and waits until it accepts connections.
  bool start() {
    std::vector<std::string> args = {path_};
    std::string options = kSimOptions;
    for (size_t at = 0; at < options.size();) {
      size_t space = std::min(options.find(' ', at), options.size());
      args.push_back(options.substr(at, space - at));
      at = space + 1;
    }
    args.push_back("--seed");
    args.push_back(std::to_string(seed_ + starts_++));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Dies with the thread that started it (main or the supervisor),
      // and so with this program, whatever ends it; keeps none of the
      // library's descriptors.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, STDOUT_FILENO);
      close_range(3, ~0U, 0);
      execv(argv[0], argv.data());
      _exit(127);
    }
    pid_.store(pid);
    auto until = Clock::now() + 10s;
    while (Clock::now() < until) {
      if (accepts()) return true;
      if (!alive()) break;
      std::this_thread::sleep_for(10ms);
    }
    std::fprintf(stderr, "soak: %s did not start listening on @%s\n",
                 path_.c_str(), kHubSocket);
    stop(SIGKILL);
    return false;
  }

  // Ends the hub with `signal` and reaps it.
  void stop(int signal) {
    pid_t pid = pid_.exchange(0);
    if (pid <= 0) return;
    kill(pid, signal);
    int status = 0;
    if (signal == SIGKILL) {
      waitpid(pid, &status, 0);
      return;
    }
    auto until = Clock::now() + 3s;
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > until) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  }

  // False once the hub is gone; one that exited by itself is reaped and
  // counted here.
  bool alive() {
    pid_t pid = pid_.load();
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return true;
    pid_.store(0);
    stats.hub_deaths++;
    std::fprintf(stderr, "soak: the hub exited by itself (status %#x)\n",
                 status);
    return false;
  }

 private:
  static bool accepts() {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, kHubSocket, std::strlen(kHubSocket));
    socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 +
                                           std::strlen(kHubSocket));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), len) == 0;
    ::close(fd);
    return ok;
  }

  std::string path_;
  uint64_t seed_;
  uint64_t starts_ = 0;
  std::atomic<pid_t> pid_{0};
};

Hub* hub = nullptr;

// Kills the hub with SIGKILL and starts it again, every `period` seconds
// give or take a fifth; restarts it too if it exits by itself.
void supervise(double period, uint64_t seed) {
  std::mt19937_64 rng(seed);
  auto next_kill = [&] {
    double s = std::uniform_real_distribution<double>(0.8, 1.2)(rng) * period;
    return Clock::now() + std::chrono::duration_cast<Clock::duration>(
                              std::chrono::duration<double>(s));
  };
  auto kill_at = next_kill();
  while (!stopping) {
    std::this_thread::sleep_for(50ms);
    bool up = hub->alive();
    if (up && (period <= 0 || Clock::now() < kill_at)) continue;
    if (up) hub->stop(SIGKILL);
    // A short outage, so that calls also meet a hub that is not there.
    std::this_thread::sleep_for(std::chrono::milliseconds(
        std::uniform_int_distribution<int>(0, 500)(rng)));
    if (stopping) break;
    if (hub->start()) stats.hub_restarts++;
    kill_at = next_kill();
  }
}

// ---- Reports ---------------------------------------------------------------

// VmRSS of this process in KiB, 0 if unknown.
uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0)
      return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

double mib(uint64_t kib) { return static_cast<double>(kib) / 1024; }

void report(const char* title, uint64_t rss_kib) {
  std::printf(
      "== %s: %llu cycles, hub restarts %llu, resident memory %.1f MiB\n",
      title, static_cast<unsigned long long>(stats.cycles.load()),
      static_cast<unsigned long long>(stats.hub_restarts.load()), mib(rss_kib));
  std::printf("  %-26s %9s %8s %10s %9s %8s\n", "calls", "ok", "failed",
              "unexpected", "cancelled", "dropped");
  for (int f = 0; f < kFamCount; ++f) {
    auto& row = stats.calls[f];
    std::printf("  %-26s %9llu %8llu %10llu %9llu %8llu\n", kFamName[f],
                static_cast<unsigned long long>(row[kOk].load()),
                static_cast<unsigned long long>(row[kFailed].load()),
                static_cast<unsigned long long>(row[kUnexpected].load()),
                static_cast<unsigned long long>(row[kCancelled].load()),
                static_cast<unsigned long long>(row[kDropped].load()));
  }
  uint64_t events = 0;
  std::string kinds;
  for (int k = 1; k < KIND_COUNT; ++k) {
    uint64_t n = stats.events[k].load();
    events += n;
    if (n > 0)
      kinds += std::string(kinds.empty() ? "" : ", ") +
               event_kind_name(static_cast<EventKind>(k)) + " " +
               std::to_string(n);
  }
  std::printf("  events received: %llu (%s)\n",
              static_cast<unsigned long long>(events), kinds.c_str());
  std::printf(
      "  stream items: device list %llu, accessory map %llu, shot delay "
      "%llu; stream ends %llu; malformed records %llu; hub exits not caused "
      "by the soak %llu\n",
      static_cast<unsigned long long>(stats.calls[kNextDeviceList][kOk].load()),
      static_cast<unsigned long long>(
          stats.calls[kNextAccessoryMap][kOk].load()),
      static_cast<unsigned long long>(stats.calls[kNextShotDelay][kOk].load()),
      static_cast<unsigned long long>(stats.stream_ends.load()),
      static_cast<unsigned long long>(stats.malformed.load()),
      static_cast<unsigned long long>(stats.hub_deaths.load()));
  std::fflush(stdout);
}

double median(std::vector<uint64_t> values) {
  std::sort(values.begin(), values.end());
  size_t n = values.size();
  return n % 2 ? static_cast<double>(values[n / 2])
               : (static_cast<double>(values[n / 2 - 1]) + values[n / 2]) / 2;
}

// The memory verdict over the samples after the warm-up minute: true if
// resident memory did not keep growing.
bool memory_verdict(const std::vector<std::pair<double, uint64_t>>& samples) {
  std::vector<uint64_t> after;
  for (const auto& [seconds, kib] : samples)
    if (seconds >= 60) after.push_back(kib);
  if (after.size() < 3) {
    std::printf(
        "memory: not judged (too few samples after the warm-up "
        "minute; run for 2 minutes or more)\n");
    return true;
  }
  size_t third = after.size() / 3;
  double first = median({after.begin(), after.begin() + third});
  double last = median({after.end() - third, after.end()});
  double limit = first * 1.2 + 8 * 1024;
  bool ok = last <= limit;
  std::printf(
      "memory: median resident %.1f MiB in the first third, %.1f MiB in the "
      "last third (limit %.1f MiB): %s\n",
      first / 1024, last / 1024, limit / 1024, ok ? "ok" : "KEEPS GROWING");
  return ok;
}

// ---- Main ------------------------------------------------------------------

// Runs this program again in a network namespace of its own.
int reexec_in_namespace(char** argv) {
  if (geteuid() != 0) {
    std::fputs(
        "soak: needs root: it runs in a network namespace of its own "
        "(unshare --net), where its hub on @vhub.sock meets no other\n",
        stderr);
    return 2;
  }
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    std::perror("soak: /proc/self/exe");
    return 2;
  }
  self[n] = '\0';
  setenv(kNamespaceVariable, "1", 1);
  std::vector<char*> args = {const_cast<char*>("unshare"),
                             const_cast<char*>("--net"),
                             const_cast<char*>("--"), self};
  for (char** a = argv + 1; *a != nullptr; ++a) args.push_back(*a);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  std::perror("soak: unshare");
  return 2;
}

int run(const Options& options) {
  if (access(options.sim.c_str(), X_OK) != 0) {
    std::fprintf(stderr, "soak: cannot run %s (see --sim)\n",
                 options.sim.c_str());
    return 2;
  }
  Tracker calls(options.threads);
  Hub sim(options.sim, options.seed);
  tracker = &calls;
  hub = &sim;
  if (!hub->start()) return 1;
  std::printf(
      "soak: %g minutes, %d threads, hub %s %s killed every %g s, seed "
      "%llu\n",
      options.minutes, options.threads, options.sim.c_str(), kSimOptions,
      options.kill_every, static_cast<unsigned long long>(options.seed));
  std::fflush(stdout);

  const auto begin = Clock::now();
  const auto end =
      begin + std::chrono::duration_cast<Clock::duration>(
                  std::chrono::duration<double>(options.minutes * 60));
  std::atomic<int> running{options.threads};
  std::vector<std::thread> threads;
  for (int t = 0; t < options.threads; ++t) {
    threads.emplace_back([t, &options, &running] {
      Worker(t, options.seed * 1000 + t).run();
      running--;
    });
  }
  std::thread supervisor(supervise, options.kill_every, options.seed + 7);

  std::vector<std::pair<double, uint64_t>> samples;  // (seconds, KiB)
  auto next_sample = begin + 10s;
  int minute = 0;
  bool hung = false;
  // Watches for hangs until every client thread has finished.
  while (running > 0) {
    std::this_thread::sleep_for(200ms);
    auto now = Clock::now();
    if (now >= end) stopping = true;
    if (std::string hangs = tracker->hangs(); !hangs.empty()) {
      std::printf("HANG: no end after %lld s:\n%s",
                  static_cast<long long>(kHangLimit.count()), hangs.c_str());
      hung = true;
      break;
    }
    if (now >= next_sample) {
      double seconds = std::chrono::duration<double>(now - begin).count();
      samples.emplace_back(seconds, resident_kib());
      next_sample += 10s;
    }
    if (now - begin >= std::chrono::minutes(minute + 1)) {
      ++minute;
      report(("minute " + std::to_string(minute)).c_str(), resident_kib());
    }
  }
  if (hung) {
    report("at the hang", resident_kib());
    std::fflush(stdout);
    stopping = true;
    hub->stop(SIGKILL);
    _exit(1);  // the hung threads cannot be joined
  }
  supervisor.join();
  for (std::thread& t : threads) t.join();
  hub->stop(SIGTERM);

  report("end", resident_kib());
  bool memory_ok = memory_verdict(samples);
  std::printf("verdict: %s\n", memory_ok ? "PASS" : "FAIL");
  return memory_ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return usage(stdout, 0);
  std::optional<Options> options = parse(argc, argv);
  if (!options) return usage(stderr, 2);
  if (std::getenv(kNamespaceVariable) == nullptr)
    return reexec_in_namespace(argv);
  // A hub that dies mid-write must not take this program with it.
  signal(SIGPIPE, SIG_IGN);
  return run(*options);
}
