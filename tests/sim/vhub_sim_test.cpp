// vhub-sim as a grpc++ client sees it: every method of the hub service,
// state changes and their streams, the events of every kind from every
// device, pacing, churn, shutdown on a signal, and the command line. The
// simulator runs as a child process on a socket name of its own; the
// test's process moves into a network namespace of its own first (as root,
// else through an unprivileged user namespace: private_network.h), so one
// test can also use the default name "@vhub.sock", and brings its loopback
// interface up there for the test on TCP.
//
// Built without sanitizers: it links grpc++, like the simulator.
#include <fcntl.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/private_network.h"
#include "vhub_sim/packet_encoder.h"
#include "vhub_sim_wire/hub.grpc.pb.h"
#include "vorlin_hub_server_interface/src/lib/packet_decoder.h"

namespace {

namespace wire = vhub_sim::wire;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How long a test waits for what should come at once, on a busy machine.
constexpr auto kPatience = 20s;

// Empty once the process is in a network namespace of its own, else why not.
std::string private_network_refused = "not entered yet";

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    // enter_private_network returns an empty string when the process is now in a network namespace
    // of its own, or else the reason it is not. ServesOnVhubSockByDefault reads it to decide
    // whether it must skip.
    private_network_refused = vorc::testing::enter_private_network();
    // Loopback is raised only inside a namespace that was actually entered; otherwise the process
    // stays in the network it started in and nothing here touches its interfaces.
    if (private_network_refused.empty()) bring_up_loopback();
  }

 private:
  // A new namespace's loopback interface is down: nothing connects to
  // 127.0.0.1 until it is up.
  static void bring_up_loopback() {
    // A datagram socket serves only as a handle for the interface ioctls; no traffic goes over it.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ifreq request{};
    // strncpy with IFNAMSIZ - 1 leaves the last byte of the zero-initialised name as its
    // terminator.
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    // Read, set, write back: the flags already on the interface are kept, and only IFF_UP is added
    // to them.
    if (ioctl(fd, SIOCGIFFLAGS, &request) == 0) {
      request.ifr_flags |= IFF_UP;
      ioctl(fd, SIOCSIFFLAGS, &request);
    }
    close(fd);
  }
};
// Registering at static initialisation makes gtest run SetUp once, before the first test. gtest
// takes ownership of the environment, and the pointer is kept only so that the call happens.
[[maybe_unused]] ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// ---- The simulator as a child process -------------------------------------

// Starts vhub-sim with `args` (and, unless `own_socket` is false, a socket
// name of its own) and waits for its "serving" line, whose address the
// stubs connect to. The child is killed when the test's thread dies; the
// destructor kills it if it still runs.
class Sim {
 public:
  // A simulator that never prints a well-formed "serving" line within kPatience makes this
  // constructor throw.
  explicit Sim(std::vector<std::string> args = {}, bool own_socket = true) {
    // The static counter gives each Sim in this process its own number. Together with the pid this
    // keeps names apart across test processes running at the same time, e.g.
    // "@vorc-sim-test-4242-2" for the second Sim of pid 4242.
    static std::atomic<int> counter{0};
    if (own_socket) {
      socket_ = "@vorc-sim-test-" + std::to_string(getpid()) + "-" +
                std::to_string(++counter);
      // Prepended, so the caller's own arguments follow the socket option.
      args.insert(args.begin(), {"--socket", socket_});
    }
    pid_ = spawn(args, &output_fd_);
    // Only the first line is consumed here; anything read past it stays in pending_ for output()
    // and wait_for_output().
    const std::string line = read_line(kPatience);
    // The last " on " in the line marks where the address begins, and the address runs to the end
    // of the line (read_line has already dropped the newline).
    const size_t on = line.rfind(" on ");
    // rfind(prefix, 0) can only match at position 0, so it tests whether the line starts with the
    // prefix.
    if (line.rfind("vhub-sim: serving ", 0) != 0 || on == std::string::npos) {
      // When this throws the destructor does not run. The child was started with PR_SET_PDEATHSIG,
      // so it is still killed once the thread that forked it exits.
      throw std::runtime_error("vhub-sim did not start: \"" + line + "\"");
    }
    address_ = line.substr(on + 4);
  }
  ~Sim() {
    // pid_ is -1 once wait() has reaped the child, so an already reaped pid is never signalled.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      // Reaping after SIGKILL leaves no zombie behind for the rest of the test run.
      waitpid(pid_, nullptr, 0);
    }
    if (output_fd_ >= 0) close(output_fd_);
  }

  // Starts the simulator with `args`; its standard output (and standard
  // error, with `with_errors`) goes to a pipe whose reading end is stored
  // in `output`.
  static pid_t spawn(const std::vector<std::string>& args, int* output,
                     bool with_errors = false,
                     const char* program = VHUB_SIM_PATH) {
    // argv[0] is the program path, which execv also takes as the file to run.
    std::vector<std::string> all = {program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers point into `all`, which lives until this function returns; the child reaches
    // execv before that with its own copy of the memory.
    for (std::string& arg : all) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    // Both ends are close-on-exec. The dup2 copies on descriptors 1 and 2 do not carry that flag,
    // so they are the only pipe descriptors that survive exec. Pipes of other Sims therefore never
    // leak into this child, and a reader sees end of file as soon as its own child is gone.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    const pid_t pid = fork();
    if (pid == 0) {
      // The kernel sends SIGKILL to the child when the thread that forked it exits, which covers a
      // test that dies without running destructors.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      dup2(pipe_fds[1], STDOUT_FILENO);
      // Without `with_errors` the child keeps the test process's standard error, so its messages
      // show up in the test log instead of the pipe.
      if (with_errors) dup2(pipe_fds[1], STDERR_FILENO);
      sigset_t none;
      sigemptyset(&none);
      // The signal mask is inherited through fork and execv. Clearing it means any signal blocked
      // in the forking thread still reaches the simulator, which the SIGTERM and SIGINT tests
      // depend on.
      sigprocmask(SIG_SETMASK, &none, nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv failed. _exit skips the parent's atexit handlers and stdio buffers
      // that the forked copy holds, and status 127 shows up in run_to_end's result.
      _exit(127);
    }
    // Once the parent's write end is closed, the child holds the only writer, so its exit ends the
    // output with end of file.
    close(pipe_fds[1]);
    *output = pipe_fds[0];
    return pid;
  }

  const std::string& socket() const { return socket_; }
  // Where it says it serves: "@vhub.sock", "127.0.0.1:40123".
  const std::string& address() const { return address_; }

  std::unique_ptr<wire::HubService::Stub> stub() const {
    // gRPC spells an abstract Unix socket as "unix-abstract:" plus the name without its leading
    // '@'. TCP addresses are passed through as printed.
    const std::string target = address_.front() == '@'
                                   ? "unix-abstract:" + address_.substr(1)
                                   : address_;
    grpc::ChannelArguments arguments;
    // Each channel gets a subchannel pool of its own rather than the process-wide one, so stubs
    // for different simulators never share a connection.
    arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
    return wire::HubService::NewStub(grpc::CreateCustomChannel(
        target, grpc::InsecureChannelCredentials(), arguments));
  }

  void signal(int signal) { kill(pid_, signal); }

  // Waits for the exit (at most 10 s); returns the wait status, or -1 if
  // it did not exit.
  int wait() {
    // Polls with WNOHANG every 5 ms up to the deadline. On success pid_ becomes -1, so the
    // destructor leaves the reaped process alone. On time-out pid_ is kept and the destructor
    // kills it.
    const auto deadline = Clock::now() + 10s;
    for (;;) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return status;
      }
      if (Clock::now() > deadline) return -1;
      std::this_thread::sleep_for(5ms);
    }
  }

  // Everything printed after the "serving" line, up to the end of the
  // output (after stop) or until `timeout` passes.
  std::string output(std::chrono::milliseconds timeout = 10s) {
    // Starts with whatever read_line or wait_for_output already read ahead. Each read_more call
    // gets the full timeout afresh, so `timeout` limits only the silence between chunks, not the
    // total time.
    std::string text = pending_;
    pending_.clear();
    while (read_more(timeout, text)) {
    }
    return text;
  }

  // Reads the output until it holds `wanted` (true) or `timeout` passes.
  bool wait_for_output(const std::string& wanted,
                       std::chrono::milliseconds timeout) {
    // One deadline covers all the reads. The text stays in pending_, so a later output() still
    // returns what was searched through.
    const auto deadline = Clock::now() + timeout;
    while (pending_.find(wanted) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0 || !read_more(left, pending_)) return false;
    }
    return true;
  }

 private:
  // Appends what arrives within `timeout`; false at the end or time-out.
  bool read_more(std::chrono::milliseconds timeout, std::string& text) {
    // When the child has exited, poll also wakes for the hang-up, read then returns 0, and the
    // false result means end of output.
    pollfd readable{output_fd_, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0) {
      return false;
    }
    char buffer[4096];
    const ssize_t got = read(output_fd_, buffer, sizeof buffer);
    if (got <= 0) return false;
    text.append(buffer, static_cast<size_t>(got));
    return true;
  }

  // Returns the next line without its newline and keeps the rest in pending_. If time runs out or
  // the output ends first, it returns the unfinished text without consuming it.
  std::string read_line(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      const size_t end = pending_.find('\n');
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - Clock::now());
      if (left.count() <= 0 || !read_more(left, pending_)) return pending_;
    }
  }

  // Empty when the caller chose own_socket = false.
  std::string socket_;
  std::string address_;
  // -1 before spawn and again after wait() has reaped the child.
  pid_t pid_ = -1;
  int output_fd_ = -1;
  // Output already read from the pipe but not yet handed out.
  std::string pending_;
};

// Runs vhub-sim (or `program`) to its end with `args`; returns its exit
// status and output (with standard error, with `with_errors`).
std::pair<int, std::string> run_to_end(const std::vector<std::string>& args,
                                       bool with_errors = false,
                                       const char* program = VHUB_SIM_PATH) {
  // The read loop has no timeout: it ends only when every holder of the pipe's write end is gone.
  // Runs that could keep serving are therefore given --duration by their callers.
  int output = -1;
  const pid_t pid = Sim::spawn(args, &output, with_errors, program);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = read(output, buffer, sizeof buffer)) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  close(output);
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal reports -1, which no test expects as an exit status.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text};
}

// ---- Small helpers ----------------------------------------------------------

std::unique_ptr<grpc::ClientContext> context(
    std::chrono::milliseconds timeout = 2 * kPatience) {
  // A ClientContext serves a single call, so every call gets a fresh one. For a unary call the
  // temporary lives to the end of the full expression that makes it. For a stream the context must
  // outlive the reader, so tests keep it in a variable. The deadline is absolute, twice kPatience
  // from now.
  auto c = std::make_unique<grpc::ClientContext>();
  c->set_deadline(std::chrono::system_clock::now() + timeout);
  return c;
}

std::vector<wire::Device> devices(wire::HubService::Stub& stub) {
  wire::DeviceListReply reply;
  // A failed call is recorded and leaves the reply empty, so the caller's size assertion fails as
  // well.
  EXPECT_TRUE(stub.GetDeviceList(context().get(), {}, &reply).ok());
  return {reply.device_list().begin(), reply.device_list().end()};
}

wire::DeviceRequest request_for(const wire::Device& device) {
  wire::DeviceRequest request;
  *request.mutable_device() = device;
  return request;
}

// A device no simulator has: only its uuid matters.
wire::Device unknown_device() {
  // Six bytes, the same length the first test expects of a real uuid.
  wire::Device device;
  device.set_uuid(std::string("\xEE\xEE\xEE\xEE\xEE\xEE", 6));
  device.set_name("nobody");
  return device;
}

// Reads events until `done` says so (true) or the stream ends or `timeout`
// passes (false).
bool read_events(grpc::ClientReader<wire::Event>& reader,
                 const std::function<bool(const wire::Event&)>& done,
                 std::chrono::milliseconds timeout = kPatience) {
  // The deadline is checked only between reads. A Read that blocks is cut short only by the
  // context's deadline, not by `timeout`.
  const auto deadline = Clock::now() + timeout;
  wire::Event event;
  while (Clock::now() < deadline && reader.Read(&event)) {
    if (done(event)) return true;
  }
  return false;
}

bool is_device(const wire::Event& event, const wire::Device& device) {
  // Devices are matched by uuid alone, so a renamed or otherwise changed copy still matches.
  return event.has_device_event() &&
         event.device_event().device().uuid() == device.uuid();
}

// ---- The device list
// ---------------------------------------------------------

TEST(VhubSim, DevicesAreDistinctDescribedAndReproducible) {
  Sim sim({"--devices", "3", "--seed", "7"});
  const auto list = devices(*sim.stub());
  ASSERT_EQ(list.size(), 3u);
  std::set<std::string> uuids, names;
  for (const wire::Device& d : list) {
    SCOPED_TRACE(d.ShortDebugString());
    // Every uuid is six bytes long.
    EXPECT_EQ(d.uuid().size(), 6u);
    uuids.insert(d.uuid());
    names.insert(d.name());
    EXPECT_FALSE(d.name().empty());
    ASSERT_TRUE(d.has_firmware_version());
    EXPECT_GT(d.firmware_version().major(), 0u);
    EXPECT_NE(d.product_id(), 0u);
    EXPECT_TRUE(d.events_connected());
  }
  EXPECT_EQ(uuids.size(), 3u);
  EXPECT_EQ(names.size(), 3u);
  std::set<int> transports;
  for (const wire::Device& d : list) transports.insert(d.transport());
  // With three devices, three distinct transport values mean each device has a different
  // transport.
  EXPECT_EQ(transports.size(), 3u) << "every transport appears";

  // The seed decides everything; another seed gives other uuids.
  Sim same({"--devices", "3", "--seed", "7"});
  Sim other({"--devices", "3", "--seed", "8"});
  const auto again = devices(*same.stub());
  const auto different = devices(*other.stub());
  ASSERT_EQ(again.size(), 3u);
  ASSERT_EQ(different.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    // The same seed must give byte-identical devices in the same order, while the other seed must
    // change the uuid at every position.
    EXPECT_EQ(again[i].SerializeAsString(), list[i].SerializeAsString());
    EXPECT_NE(different[i].uuid(), list[i].uuid());
  }
}

TEST(VhubSim, ChurnDeviceComesAndGoesOnTheDeviceListStream) {
  Sim sim({"--churn", "0.3", "--rate", "10", "--accel-rate", "0"});
  auto stub = sim.stub();
  auto events_context = context();
  auto events = stub->SubscribeEvents(events_context.get(), {});
  auto list_context = context();
  auto lists = stub->SubscribeDeviceList(list_context.get(), {});

  wire::DeviceListReply first, arrived, left;
  ASSERT_TRUE(lists->Read(&first));
  // The first message is the current list: the two devices every simulator starts with. The churn
  // device adds a third and removes it again.
  ASSERT_EQ(first.device_list_size(), 2);
  ASSERT_TRUE(lists->Read(&arrived));
  ASSERT_EQ(arrived.device_list_size(), 3);
  // The devices already present keep positions 0 and 1; the newcomer is appended at position 2.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(arrived.device_list(i).uuid(), first.device_list(i).uuid());
  }
  const wire::Device roaming = arrived.device_list(2);
  ASSERT_TRUE(lists->Read(&left));
  // After the churn device leaves, the list is byte for byte the first one again.
  EXPECT_EQ(left.SerializeAsString(), first.SerializeAsString());

  // Its arrival was announced on the event stream.
  bool dongle = false, pairing = false, capabilities = false;
  // The event stream was subscribed before the list stream, so it already carried the arrival.
  // Pairing and capabilities latch once seen, while the dongle flag follows the latest dongle
  // result; the read stops only when all three hold at once.
  EXPECT_TRUE(read_events(*events, [&](const wire::Event& e) {
    if (e.has_dongle_pairing_result()) {
      dongle = e.dongle_pairing_result().success() &&
               e.dongle_pairing_result().paired_address() == roaming.uuid();
    }
    if (is_device(e, roaming)) {
      const wire::DeviceEvent& d = e.device_event();
      pairing = pairing || (d.has_pairing_result() &&
                            d.pairing_result().paired_name() == roaming.name());
      capabilities = capabilities || d.has_capabilities_changed();
    }
    return dongle && pairing && capabilities;
  }));
}

// ---- Queries and commands
// ------------------------------------------------------

TEST(VhubSim, UnknownDevicesAndScreensAreNotFound) {
  Sim sim;
  auto stub = sim.stub();
  const wire::Device nobody = unknown_device();
  wire::EmptyMessage empty;
  // A std::map runs the calls in method-name order. Each lambda builds its own request and
  // context, and each call must fail with NOT_FOUND.
  const std::map<std::string, std::function<grpc::Status()>> calls = {
      {"WriteVendor",
       [&] {
         wire::WriteVendorRequest r;
         *r.mutable_device() = nobody;
         return stub->WriteVendor(context().get(), r, &empty);
       }},
      {"ReadRegister",
       [&] {
         wire::ReadRegisterRequest r;
         *r.mutable_device() = nobody;
         wire::ReadRegisterReply reply;
         return stub->ReadRegister(context().get(), r, &reply);
       }},
      {"WriteRegister",
       [&] {
         wire::WriteRegisterRequest r;
         *r.mutable_device() = nobody;
         return stub->WriteRegister(context().get(), r, &empty);
       }},
      {"FlashSettings",
       [&] {
         return stub->FlashSettings(context().get(), request_for(nobody),
                                    &empty);
       }},
      {"Zero",
       [&] {
         wire::ZeroRequest r;
         *r.mutable_device() = nobody;
         return stub->Zero(context().get(), r, &empty);
       }},
      {"ResetZero",
       [&] { return stub->ResetZero(context().get(), nobody, &empty); }},
      {"GetShotDelay",
       [&] {
         wire::GetShotDelayReply reply;
         return stub->GetShotDelay(context().get(), nobody, &reply);
       }},
      {"SetShotDelay",
       [&] {
         wire::SetShotDelayRequest r;
         *r.mutable_device() = nobody;
         r.set_delay_ms(10);
         return stub->SetShotDelay(context().get(), r, &empty);
       }},
      {"ResetShotDelay",
       [&] {
         wire::ResetShotDelayReply reply;
         return stub->ResetShotDelay(context().get(), nobody, &reply);
       }},
      {"SaveShotDelay",
       [&] { return stub->SaveShotDelay(context().get(), nobody, &empty); }},
      {"SubscribeShotDelay",
       [&] {
         auto c = context();
         auto reader = stub->SubscribeShotDelay(c.get(), request_for(nobody));
         wire::GetShotDelayReply reply;
         // For the stream the error comes as no message at all, then as the status returned by
         // Finish.
         EXPECT_FALSE(reader->Read(&reply));
         return reader->Finish();
       }},
      {"GetScreenInfoById",
       [&] {
         wire::GetScreenInfoByIdRequest r;
         r.set_id(2);  // two screens: 0 and 1
         wire::ScreenInfoReply reply;
         return stub->GetScreenInfoById(context().get(), r, &reply);
       }},
  };
  for (const auto& [method, call] : calls) {
    const grpc::Status status = call();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::NOT_FOUND)
        << method << ": " << status.error_message();
  }
}

TEST(VhubSim, ScreensHaveFourCorners) {
  Sim sim({"--screens", "3"});
  auto stub = sim.stub();
  for (uint32_t id = 0; id < 3; ++id) {
    SCOPED_TRACE(id);
    wire::GetScreenInfoByIdRequest request;
    request.set_id(id);
    wire::ScreenInfoReply reply;
    ASSERT_TRUE(stub->GetScreenInfoById(context().get(), request, &reply).ok());
    EXPECT_EQ(reply.id(), id);
    const wire::ScreenBounds& b = reply.bounds();
    // Corners are named top-left, top-right, bottom-right, bottom-left. The checks below require x
    // to grow rightwards and y to grow downwards.
    ASSERT_TRUE(b.has_tl() && b.has_tr() && b.has_br() && b.has_bl());
    // Right of, and below, where they should be.
    EXPECT_LT(b.tl().x(), b.tr().x());
    EXPECT_LT(b.bl().x(), b.br().x());
    EXPECT_LT(b.tl().y(), b.bl().y());
    EXPECT_LT(b.tr().y(), b.br().y());
  }
}

TEST(VhubSim, RegistersHoldWhatWasWrittenPerDevice) {
  Sim sim;
  auto stub = sim.stub();
  const auto list = devices(*stub);
  ASSERT_EQ(list.size(), 2u);
  struct Write {
    int device;
    uint32_t port, bank, address, data;
  };
  // Register 0/0/0 of device 0 is written twice (7, then 8), so the read must see the last write.
  // Device 1's 1/2/3 gets a different value from device 0's, which tests that devices are kept
  // apart. Device 1's 0/0/0 is never written, so it must read 0.
  const Write writes[] = {
      {0, 0, 0, 0, 7}, {0, 1, 2, 3, 255}, {1, 1, 2, 3, 9}, {0, 0, 0, 0, 8}};
  for (const Write& w : writes) {
    wire::WriteRegisterRequest request;
    *request.mutable_device() = list[w.device];
    request.set_port(w.port);
    request.set_bank(w.bank);
    request.set_address(w.address);
    request.set_data(w.data);
    wire::EmptyMessage empty;
    ASSERT_TRUE(stub->WriteRegister(context().get(), request, &empty).ok());
  }
  struct Read {
    int device;
    uint32_t port, bank, address, expected;
  };
  const Read reads[] = {
      {0, 0, 0, 0, 8}, {0, 1, 2, 3, 255}, {1, 1, 2, 3, 9}, {1, 0, 0, 0, 0}};
  for (const Read& r : reads) {
    wire::ReadRegisterRequest request;
    *request.mutable_device() = list[r.device];
    request.set_port(r.port);
    request.set_bank(r.bank);
    request.set_address(r.address);
    wire::ReadRegisterReply reply;
    ASSERT_TRUE(stub->ReadRegister(context().get(), request, &reply).ok());
    EXPECT_EQ(reply.data(), r.expected)
        << "device " << r.device << " register " << r.port << "/" << r.bank
        << "/" << r.address;
  }
}

TEST(VhubSim, ShotDelayStreamSendsTheCurrentValueThenEveryChange) {
  Sim sim;
  auto stub = sim.stub();
  const auto list = devices(*stub);
  ASSERT_EQ(list.size(), 2u);
  const wire::Device& device = list[0];
  auto get = [&](const wire::Device& d) {
    wire::GetShotDelayReply reply;
    EXPECT_TRUE(stub->GetShotDelay(context().get(), d, &reply).ok());
    return reply.delay_ms();
  };
  const uint32_t initial = get(device);
  const uint32_t other_initial = get(list[1]);
  auto c = context();
  auto stream = stub->SubscribeShotDelay(c.get(), request_for(device));
  auto next = [&] {
    wire::GetShotDelayReply reply;
    EXPECT_TRUE(stream->Read(&reply));
    return reply.delay_ms();
  };
  // The subscription's first message is the value current before any change.
  EXPECT_EQ(next(), initial);

  wire::EmptyMessage empty;
  auto set = [&](uint32_t delay) {
    wire::SetShotDelayRequest request;
    *request.mutable_device() = device;
    request.set_delay_ms(delay);
    ASSERT_TRUE(stub->SetShotDelay(context().get(), request, &empty).ok());
  };
  set(80);
  EXPECT_EQ(next(), 80u);
  // Saving must not send a stream message: the next one read has to be the 120 set after it.
  ASSERT_TRUE(stub->SaveShotDelay(context().get(), device, &empty).ok());
  set(120);
  EXPECT_EQ(next(), 120u);
  EXPECT_EQ(get(device), 120u);
  wire::ResetShotDelayReply reset;
  ASSERT_TRUE(stub->ResetShotDelay(context().get(), device, &reset).ok());
  // Reset restores the last saved value (80), not the initial one. It returns that value and also
  // pushes it on the stream.
  EXPECT_EQ(reset.delay_ms(), 80u) << "back to the saved value";
  EXPECT_EQ(next(), 80u);
  EXPECT_EQ(get(device), 80u);
  EXPECT_EQ(get(list[1]), other_initial) << "the other device is untouched";
}

TEST(VhubSim, AccessoryUpdatesReachGetAndSubscribers) {
  Sim sim;
  auto stub = sim.stub();
  wire::AccessoryMapReply before;
  ASSERT_TRUE(stub->GetAccessoryMap(context().get(), {}, &before).ok());
  ASSERT_EQ(before.accessory_map_size(), 2);
  std::set<int> kinds;
  for (const auto& [key, status] : before.accessory_map()) {
    kinds.insert(status.accessory().ty());
    // Every key fits in 48 bits.
    EXPECT_LT(key, 1ULL << 48);
    EXPECT_EQ(status.accessory().features_size(), 1);
  }
  EXPECT_EQ(kinds, (std::set<int>{wire::ACCESSORY_TYPE_DRY_FIRE_MAG,
                                  wire::ACCESSORY_TYPE_MANTIS_X}));

  auto c = context();
  auto stream = stub->SubscribeAccessoryMap(c.get(), {});
  wire::AccessoryMapReply first;
  // As with the other subscriptions, the first message is the whole current map.
  ASSERT_TRUE(stream->Read(&first));
  EXPECT_EQ(first.accessory_map_size(), 2);

  // One new accessory, one renamed.
  const uint64_t renamed_key = before.accessory_map().begin()->first;
  // A key not yet in the map, itself within 48 bits.
  const uint64_t new_key = 0x0000112233445566ULL;
  wire::UpdateAccessoryInfoMapRequest update;
  wire::AccessoryInfo renamed =
      before.accessory_map().at(renamed_key).accessory();
  // The update names only two entries. The third key present before must survive, so the update
  // merges into the map rather than replacing it; three entries are expected afterwards.
  renamed.set_name("renamed");
  (*update.mutable_accessory_info_map())[renamed_key] = renamed;
  wire::AccessoryInfo added;
  added.set_name("test mag");
  added.set_ty(wire::ACCESSORY_TYPE_DRY_FIRE_MAG);
  added.set_assignment(5);
  added.add_features(wire::ACCESSORY_FEATURE_DEFAULT);
  (*update.mutable_accessory_info_map())[new_key] = added;
  // The other entry already in the map is left out of the update on purpose.
  wire::EmptyMessage empty;
  ASSERT_TRUE(
      stub->UpdateAccessoryInfoMap(context().get(), update, &empty).ok());

  wire::AccessoryMapReply pushed, after;
  // A single pushed message must already show both changes.
  ASSERT_TRUE(stream->Read(&pushed));
  ASSERT_TRUE(stub->GetAccessoryMap(context().get(), {}, &after).ok());
  for (const wire::AccessoryMapReply* map : {&pushed, &after}) {
    ASSERT_EQ(map->accessory_map_size(), 3);
    const auto& entries = map->accessory_map();
    EXPECT_EQ(entries.at(renamed_key).accessory().name(), "renamed");
    // The update carries accessory info only; the connected flag stays as it was.
    EXPECT_EQ(entries.at(renamed_key).connected(),
              before.accessory_map().at(renamed_key).connected());
    EXPECT_EQ(entries.at(new_key).accessory().SerializeAsString(),
              added.SerializeAsString());
  }
}

// ---- Events
// ------------------------------------------------------------------------

// What one event stream showed of one device.
struct Seen {
  // Counts per kind of event, plus every tracking sample for the plausibility checks.
  int tracking = 0, accel = 0, impacts = 0, packets = 0, vendor = 0,
      battery = 0;
  std::vector<wire::TrackingEvent> tracks;
  // Needs more than 20 tracking samples and at least two battery reports. packets > vendor demands
  // at least one packet that is not a vendor packet.
  bool all() const {
    return tracking > 20 && accel > 0 && impacts > 0 && vendor > 0 &&
           packets > vendor && battery > 1;
  }
};

// An ASSERT failing in here returns only from record; the stream reading that called it goes on.
void record(const wire::DeviceEvent& e, Seen& seen) {
  if (e.has_tracking_event()) {
    ++seen.tracking;
    seen.tracks.push_back(e.tracking_event());
  }
  if (e.has_accelerometer_event()) {
    ++seen.accel;
    const auto& a = e.accelerometer_event();
    ASSERT_TRUE(a.has_acceleration() && a.has_angular_velocity() &&
                a.has_euler_angles());
    // At rest but for sway: about 1 g.
    const double g = std::hypot(a.acceleration().x(), a.acceleration().y(),
                                a.acceleration().z());
    // The three-argument hypot is the length of the acceleration vector, which must be within 1 of
    // 9.8, i.e. about one g.
    EXPECT_NEAR(g, 9.8, 1.0);
  }
  if (e.has_impact_event()) ++seen.impacts;
  if (e.has_battery_event()) {
    ++seen.battery;
    EXPECT_LE(e.battery_event().percent(), 100u);
  }
  if (e.has_packet_event()) {
    ++seen.packets;
    // Every packet must be accepted by the hub's own decoder; vendor packets are counted apart
    // from the rest.
    vorlin::service_interface::PacketDecodeError error;
    auto packet = vorlin::service_interface::decode_packet(
        e.packet_event().bytes(), &error);
    ASSERT_TRUE(packet) << error.message();
    if (packet->case_index == vorlin_hub_common::kVendorPacketCase) {
      ++seen.vendor;
    }
  }
}

// Tracking samples are timed by the device clock, move smoothly, and carry
// a rotation and a distance that make sense.
void expect_plausible_tracking(const std::vector<wire::TrackingEvent>& tracks,
                               uint32_t screens) {
  // A rotation matrix has determinant 1 and unit-length columns. The identity gives exactly 1 for
  // both; a mirrored or scaled matrix fails.
  for (size_t i = 0; i < tracks.size(); ++i) {
    const wire::TrackingEvent& t = tracks[i];
    SCOPED_TRACE(t.ShortDebugString());
    ASSERT_TRUE(t.has_aimpoint() && t.has_pose() && t.pose().has_rotation() &&
                t.pose().has_translation());
    // screen_id must name one of the simulator's screens.
    EXPECT_LT(t.screen_id(), screens);
    EXPECT_GT(t.distance(), 2.0f);
    EXPECT_LT(t.distance(), 7.0f);
    const wire::Matrix3x3& r = t.pose().rotation();
    const double det = r.m11() * (r.m22() * r.m33() - r.m23() * r.m32()) -
                       r.m12() * (r.m21() * r.m33() - r.m23() * r.m31()) +
                       r.m13() * (r.m21() * r.m32() - r.m22() * r.m31());
    EXPECT_NEAR(det, 1.0, 1e-3);
    EXPECT_NEAR(std::hypot(r.m11(), r.m21(), r.m31()), 1.0, 1e-3);
    if (i == 0) continue;
    const wire::TrackingEvent& p = tracks[i - 1];
    // Timestamps must strictly increase. The 1e-6 factor below reads them as microseconds.
    ASSERT_GT(t.timestamp(), p.timestamp());
    // 1000 samples per second: at most a few pixels apart.
    const double step = std::hypot(t.aimpoint().x() - p.aimpoint().x(),
                                   t.aimpoint().y() - p.aimpoint().y());
    const double seconds = (t.timestamp() - p.timestamp()) * 1e-6;
    // Allows 2 pixels plus 500 pixels per second between samples. Samples 1000 µs apart may
    // therefore be at most 2.5 pixels apart.
    EXPECT_LT(step, 2.0 + 500.0 * seconds);
  }
}

TEST(VhubSim, EveryStreamCarriesEveryKindOfEventFromEveryDevice) {
  // Short intervals and a fast battery period make every kind of event come often enough for the
  // thresholds in Seen::all.
  Sim sim({"--rate", "1000", "--accel-rate", "200", "--impact-interval", "0.05",
           "--packet-interval", "0.02", "--battery-period", "0.1"});
  auto stub = sim.stub();
  const auto list = devices(*stub);
  ASSERT_EQ(list.size(), 2u);
  // Two subscribers at once: each gets everything.
  auto first_context = context(), second_context = context();
  // The second stream is read only after the first is done. It must still hold every kind of event
  // from both devices, counted from its own start.
  auto first = stub->SubscribeEvents(first_context.get(), {});
  auto second = stub->SubscribeEvents(second_context.get(), {});
  for (auto* stream : {first.get(), second.get()}) {
    std::map<std::string, Seen> seen;
    EXPECT_TRUE(read_events(*stream, [&](const wire::Event& e) {
      if (!e.has_device_event()) return false;
      record(e.device_event(), seen[e.device_event().device().uuid()]);
      // Done once both uuids have been seen and both devices pass all().
      return seen.size() == 2 && seen.begin()->second.all() &&
             seen.rbegin()->second.all();
    }));
    for (const wire::Device& device : list) {
      // operator[] adds an empty Seen for a device that never appeared, so the message below then
      // shows zeros.
      const Seen& s = seen[device.uuid()];
      SCOPED_TRACE(device.name());
      EXPECT_TRUE(s.all()) << s.tracking << " tracking, " << s.accel
                           << " accelerometer, " << s.impacts << " impacts, "
                           << s.packets << " packets (" << s.vendor
                           << " vendor), " << s.battery << " battery";
      // 2 is the simulator's default screen count, also used in
      // UnknownDevicesAndScreensAreNotFound.
      expect_plausible_tracking(s.tracks, 2);
    }
  }
}

TEST(VhubSim, CommandsAreAnsweredOnTheEventStream) {
  // The other event sources are set to 0 here, leaving tracking samples and command answers on the
  // stream.
  Sim sim({"--rate", "100", "--accel-rate", "0", "--impact-interval", "0",
           "--packet-interval", "0", "--battery-period", "0"});
  auto stub = sim.stub();
  const auto list = devices(*stub);
  ASSERT_EQ(list.size(), 2u);
  const wire::Device& device = list[1];
  auto c = context();
  auto events = stub->SubscribeEvents(c.get(), {});
  wire::Event first;
  // One event read first shows that the stream is open on the server, so no answer to the commands
  // below can be missed.
  ASSERT_TRUE(events->Read(&first)) << "subscribed before the commands";
  wire::EmptyMessage empty;

  // Every zero request carries the same translation and the target (target_x, 400); only x varies
  // between cases.
  auto zero = [&](float target_x) {
    wire::ZeroRequest request;
    *request.mutable_device() = device;
    request.mutable_translation()->set_z(0.1f);
    request.mutable_target()->set_x(target_x);
    request.mutable_target()->set_y(400);
    return stub->Zero(context().get(), request, &empty);
  };
  using Check = std::function<bool(const wire::DeviceEvent&)>;
  struct Case {
    std::string name;
    std::function<grpc::Status()> command;
    Check answer;
  };
  // Each case pairs a command with a check on the first answer-like event it produces. A NaN
  // target must still return an OK status from the call, yet report failure on the stream.
  const std::vector<Case> cases = {
      {"Zero", [&] { return zero(500); },
       [](const auto& e) {
         return e.has_zero_result() && e.zero_result().success();
       }},
      {"Zero at NaN", [&] { return zero(std::nanf("")); },
       [](const auto& e) {
         return e.has_zero_result() && !e.zero_result().success();
       }},
      {"ResetZero",
       [&] { return stub->ResetZero(context().get(), device, &empty); },
       [](const auto& e) {
         return e.has_zero_result() && e.zero_result().success();
       }},
      {"FlashSettings",
       [&] {
         return stub->FlashSettings(context().get(), request_for(device),
                                    &empty);
       },
       [](const auto& e) {
         return e.has_save_zero_result() && e.save_zero_result().success();
       }},
      {"WriteVendor",
       [&] {
         wire::WriteVendorRequest request;
         *request.mutable_device() = device;
         request.set_tag(0xAB);
         request.set_data("hello");
         return stub->WriteVendor(context().get(), request, &empty);
       },
       [](const auto& e) {
         if (!e.has_packet_event()) return false;
         auto packet =
             vorlin::service_interface::decode_packet(e.packet_event().bytes());
         if (!packet || packet->case_index != 20) return false;
         const auto& v = packet->vendor;
         // The vendor packet must carry tag 0xAB, length 5, the five bytes of "hello", and a zero
         // byte right after them.
         return v.tag == 0xAB && v.len == 5 &&
                std::string(v.data.begin(), v.data.begin() + 5) == "hello" &&
                v.data[5] == 0;
       }},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    ASSERT_TRUE(test.command().ok());
    // Only answers come besides the samples: the first is the one.
    EXPECT_TRUE(read_events(*events, [&](const wire::Event& e) {
      // The first zero result, save result or packet from this device is taken as the answer. The
      // cases run in order, so each answer is read before the next command goes out.
      if (!is_device(e, device)) return false;
      const wire::DeviceEvent& d = e.device_event();
      if (!d.has_zero_result() && !d.has_save_zero_result() &&
          !d.has_packet_event()) {
        return false;
      }
      EXPECT_TRUE(test.answer(d)) << e.ShortDebugString();
      return true;
    }));
  }

  // After zeroing on a target the device reports its aim there.
  ASSERT_TRUE(zero(500).ok());
  // Tracking samples are ignored until the zero result has arrived; the first one after it must
  // aim within 50 pixels of (500, 400).
  bool zeroed = false;
  EXPECT_TRUE(read_events(*events, [&](const wire::Event& e) {
    if (!is_device(e, device)) return false;
    const wire::DeviceEvent& d = e.device_event();
    if (d.has_zero_result()) zeroed = true;
    if (!zeroed || !d.has_tracking_event()) return false;
    EXPECT_NEAR(d.tracking_event().aimpoint().x(), 500, 50);
    EXPECT_NEAR(d.tracking_event().aimpoint().y(), 400, 50);
    return true;
  }));
}

// Samples of both kinds come from both devices, paced by the simulator's
// clock: never more than it has made due since the stream began, however
// fast the reader reads. How close to the rates a machine keeps up is left
// to the benchmarks.
TEST(VhubSim, SamplesArePacedByTheClockAndRatesAreReported) {
  // kTracking and kAccel are 0.2 s at these rates: 2000 × 0.2 = 400 and 500 × 0.2 = 100.
  constexpr double kRate = 2000, kAccelRate = 500;
  // Per device: 0.2 s worth of each, if they come as fast as they may.
  constexpr int kTracking = 400, kAccel = 100;
  Sim sim({"--rate", "2000", "--accel-rate", "500", "--stats"});
  auto stub = sim.stub();
  auto c = context();
  // The stream may begin as soon as the call goes out: time from before.
  const auto start = Clock::now();
  // The start time is taken before the call, so the elapsed time can only overstate, never
  // understate, how long the stream has run.
  auto events = stub->SubscribeEvents(c.get(), {});
  std::map<std::string, std::pair<int, int>> counts;  // tracking, accel
  auto enough = [&] {
    if (counts.size() != 2) return false;
    for (const auto& [uuid, count] : counts) {
      if (count.first < kTracking || count.second < kAccel) return false;
    }
    return true;
  };
  // The result is not checked here; the assertions below report counts that fell short.
  read_events(*events, [&](const wire::Event& e) {
    if (!e.has_device_event()) return false;
    auto& [tracking, accel] = counts[e.device_event().device().uuid()];
    tracking += e.device_event().has_tracking_event();
    accel += e.device_event().has_accelerometer_event();
    return enough();
  });
  const double seconds =
      std::chrono::duration<double>(Clock::now() - start).count();
  ASSERT_EQ(counts.size(), 2u);
  for (const auto& [uuid, count] : counts) {
    SCOPED_TRACE(::testing::Message() << "after " << seconds << " s");
    EXPECT_GE(count.first, kTracking);
    EXPECT_GE(count.second, kAccel);
    // Never ahead of the clock.
    EXPECT_LE(count.first, kRate * seconds + 2);
    // The upper bound is rate × elapsed + 2. After 0.25 s, for example, at most 2000 × 0.25 + 2 =
    // 502 tracking samples may have arrived.
    EXPECT_LE(count.second, kAccelRate * seconds + 2);
  }
  // The per-second --stats line for the first stream must appear within kPatience.
  EXPECT_TRUE(sim.wait_for_output("vhub-sim: stream 1 Sim Tracker 1: tracking",
                                  kPatience))
      << "--stats prints every second";
  // SIGTERM ends the stream. It is drained before waiting, so the process is not kept alive by a
  // stream with unread data.
  sim.signal(SIGTERM);
  wire::Event event;
  while (events->Read(&event)) {
  }
  ASSERT_EQ(sim.wait(), 0);
  // Read after the exit, so it takes the closing summary up to end of file.
  const std::string summary = sim.output();
  EXPECT_NE(summary.find("Sim Tracker 2: tracking 2000.0 Hz requested, "),
            std::string::npos)
      << summary;
}

TEST(VhubSim, UnreadStreamHoldsTheWriterBack) {
  // The request is 20000 tracking samples per second per device, with the accelerometer rate set
  // to 0.
  Sim sim({"--rate", "20000", "--accel-rate", "0"});
  auto stub = sim.stub();
  auto c = context();
  auto events = stub->SubscribeEvents(c.get(), {});
  wire::Event event;
  ASSERT_TRUE(events->Read(&event));
  // For 1.5 s nothing is read, while 20000 × 1.5 = 30000 samples per device fall due.
  std::this_thread::sleep_for(1500ms);  // not reading
  sim.signal(SIGTERM);
  while (events->Read(&event)) {
  }
  EXPECT_TRUE(events->Finish().ok());
  ASSERT_EQ(sim.wait(), 0);
  // 30000 samples per device were due; flow control let a few through, the
  // writer waited for the reader, and the rest were never made.
  const std::string summary = sim.output();
  for (const char* device : {"Sim Tracker 1", "Sim Tracker 2"}) {
    // The achieved rate is the number after the first ", " that follows the requested rate, parsed
    // by stod from there.
    const size_t at =
        summary.find(std::string(device) + ": tracking 20000.0 Hz requested, ");
    ASSERT_NE(at, std::string::npos) << summary;
    const double achieved =
        std::stod(summary.substr(summary.find(", ", at) + 2));
    // The achieved rate must stay below half the requested one.
    EXPECT_LT(achieved, 20000 * 0.5) << summary;
    // Not delivered: skipped (once the writer could go on, it jumped to the
    // present) or still due when the stream ended.
    const size_t skipped = summary.find("skipped ", at);
    // The skipped and behind counts are looked up after this device's line, so they come from its
    // own summary.
    const size_t behind = summary.find("behind ", at);
    ASSERT_NE(behind, std::string::npos) << summary;
    // Skipped plus behind must exceed 20000 of the 30000 samples due.
    EXPECT_GT(std::stoull(summary.substr(skipped + 8)) +
                  std::stoull(summary.substr(behind + 7)),
              20000u)
        << summary;
  }
}

// ---- Process
// ------------------------------------------------------------------------

TEST(VhubSim, StopsOnSignalClosingItsStreams) {
  // Each signal gets a fresh simulator, since the first one is gone after its signal.
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(strsignal(signal));
    Sim sim;
    auto stub = sim.stub();
    auto events_context = context(), list_context = context();
    auto events = stub->SubscribeEvents(events_context.get(), {});
    auto lists = stub->SubscribeDeviceList(list_context.get(), {});
    wire::Event event;
    wire::DeviceListReply list;
    // One message from each stream shows both are open at the server before the signal.
    ASSERT_TRUE(events->Read(&event));
    ASSERT_TRUE(lists->Read(&list));
    sim.signal(signal);
    // The streams end with status OK, the process with status 0.
    while (events->Read(&event)) {
    }
    // A stream ended by the shutdown must finish with OK status, not with a cancellation or a
    // network error.
    const grpc::Status events_status = events->Finish();
    EXPECT_TRUE(events_status.ok())
        << events_status.error_code() << " " << events_status.error_message();
    EXPECT_FALSE(lists->Read(&list));
    const grpc::Status lists_status = lists->Finish();
    EXPECT_TRUE(lists_status.ok())
        << lists_status.error_code() << " " << lists_status.error_message();
    const int status = sim.wait();
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The closing output must include a summary line for the first event stream.
    EXPECT_NE(sim.output().find("event stream 1:"), std::string::npos);
  }
}

TEST(VhubSim, ServesOnVhubSockByDefault) {
  // Abstract socket names belong to a network namespace, so "@vhub.sock" is used only when this
  // process has a namespace of its own.
  if (!private_network_refused.empty()) {
    vorc::testing::record_skip(vorc::testing::kNoNamespace);
    GTEST_SKIP() << private_network_refused;
  }
  // No --socket option is passed here, so the simulator takes its default name.
  Sim sim({}, /*own_socket=*/false);
  EXPECT_EQ(sim.address(), "@vhub.sock");
  EXPECT_EQ(devices(*sim.stub()).size(), 2u);
}

TEST(VhubSim, ServesOnLoopbackTcpWithTheChosenPort) {
  // Port 0 lets the system pick a free port, which the simulator then reports in its "serving"
  // line.
  Sim sim({"--tcp", "0"}, /*own_socket=*/false);
  const std::string prefix = "127.0.0.1:";
  ASSERT_EQ(sim.address().rfind(prefix, 0), 0u) << sim.address();
  const std::string port = sim.address().substr(prefix.size());
  EXPECT_GT(std::stoul(port), 0u) << sim.address();
  // The second run uses the same port and must exit with status 1, since that port is already
  // taken.
  EXPECT_EQ(devices(*sim.stub()).size(), 2u);
  // The port stays its own: a second simulator on it cannot listen (with
  // --duration, so that one that wrongly shares the port still ends).
  EXPECT_EQ(run_to_end({"--tcp", port, "--duration", "1"}).first, 1);
}

// A name or port already taken: exit status 1 and one line that says so,
// with nothing of grpc's before it.
TEST(VhubSim, SaysWhyItCannotListen) {
  // Both simulators stay up for the whole test, holding the name and the port that the runs below
  // try to take.
  Sim on_socket;
  Sim on_tcp({"--tcp", "0"}, /*own_socket=*/false);
  const std::string port =
      on_tcp.address().substr(on_tcp.address().find(':') + 1);
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--socket", on_socket.socket()}, on_socket.socket()},
      {{"--tcp", port}, "127.0.0.1:" + port},
  };
  for (const auto& [args, address] : cases) {
    std::vector<std::string> all = args;
    // With --duration a run that did manage to listen still ends, since run_to_end waits for end
    // of file.
    all.insert(all.end(), {"--duration", "1"});
    auto [status, output] = run_to_end(all, /*with_errors=*/true);
    EXPECT_EQ(status, 1) << address;
    // Standard error is merged into the output, and it must be exactly this one line, so no other
    // message may be printed.
    EXPECT_EQ(output, "vhub-sim: cannot listen on " + address +
                          ": address already in use\n");
  }
}

// vhub-sim-reader prints the rates of every device it heard from; a
// stream that fails (nothing listens) is exit status 1.
TEST(VhubSimReader, ReportsRatesOrTheFailedStream) {
  // The reader is pointed at this simulator's socket and reads for half a second.
  Sim sim({"--devices", "2"});
  auto [status, output] =
      run_to_end({"--socket", sim.socket(), "--seconds", "0.5"}, false,
                 VHUB_SIM_READER_PATH);
  EXPECT_EQ(status, 0) << output;
  for (const char* device :
       {"Sim Tracker 1: tracking", "Sim Tracker 2: tracking"}) {
    EXPECT_NE(output.find(device), std::string::npos) << output;
  }
  auto [failed, why] =
      run_to_end({"--socket", sim.socket() + "-nobody", "--seconds", "5"},
                 false, VHUB_SIM_READER_PATH);
  EXPECT_EQ(failed, 1) << why;
  EXPECT_NE(why.find("the stream ended: status 14"), std::string::npos) << why;
}

TEST(VhubSim, CommandLine) {
  // --help must exit with status 0 and name every option and the default socket name.
  auto [status, help] = run_to_end({"--help"});
  EXPECT_EQ(status, 0);
  for (const char* option :
       {"--socket", "--tcp", "--devices", "--rate", "--accel-rate",
        "--impact-interval", "--packet-interval", "--battery-period", "--churn",
        "--screens", "--seed", "--stats", "--duration", "--help",
        "@vhub.sock"}) {
    EXPECT_NE(help.find(option), std::string::npos) << option;
  }
  // Every figure of the statistics is explained.
  for (const char* figure :
       {"requested", "achieved", "other:", "skipped:", "behind:", "present:",
        "dropped:", "hub events:", "no event stream open",
        "no event stream was opened"}) {
    EXPECT_NE(help.find(figure), std::string::npos) << figure;
  }
  // Each bad command line must exit with status 2. run_to_end has no timeout, so each one must be
  // rejected before the simulator starts serving.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{
           {"--rate", "fast"},
           {"--devices", "65"},
           {"--rate"},
           {"--frobnicate"},
           {"--tcp"},
           {"--tcp", "http"},
           {"--tcp", "-1"},
           {"--tcp", "65536"},
           {"--socket", "@vorc-sim-test-both", "--tcp", "0"}}) {
    EXPECT_EQ(run_to_end(bad).first, 2) << ::testing::PrintToString(bad);
  }
  // --duration stops it like a signal. With no event stream, --stats says
  // so once, not every second, and so does the closing summary.
  auto [ended, output] = run_to_end(
      {"--socket", "@vorc-sim-test-duration-" + std::to_string(getpid()),
       "--stats", "--duration", "2.2"});
  // --duration 2.2 covers two --stats seconds without a stream. The idle line must still appear
  // only once, and the closing summary must say that no stream was ever opened.
  EXPECT_EQ(ended, 0);
  const std::string idle = "vhub-sim: no event stream open\n";
  const size_t first = output.find(idle);
  EXPECT_NE(first, std::string::npos) << output;
  EXPECT_EQ(output.find(idle, first + 1), std::string::npos) << output;
  EXPECT_NE(output.find("vhub-sim: no event stream was opened\n"),
            std::string::npos)
      << output;
}

// ---- Device packets
// ----------------------------------------------------------------

TEST(VhubSimPackets, EveryCaseEncodesToAPacketOurDecoderAccepts) {
  // The fixed seed makes the random packets the same on every run. Each case is encoded 200 times,
  // and every packet must decode back to the same case.
  vhub_sim::Rng rng(1);
  for (uint32_t case_index = 0; case_index < vhub_sim::kPacketCaseCount;
       ++case_index) {
    for (int round = 0; round < 200; ++round) {
      const std::string bytes = vhub_sim::encode_random_packet(case_index, rng);
      vorlin::service_interface::PacketDecodeError error;
      auto packet = vorlin::service_interface::decode_packet(bytes, &error);
      ASSERT_TRUE(packet) << "case " << case_index << ": " << error.message();
      // The whole packet must decode, yet the same bytes minus the last one must not, so the
      // packet ends in exactly one trailer byte.
      EXPECT_EQ(packet->case_index, case_index);
      // Exactly one trailer byte: one byte less does not decode.
      EXPECT_FALSE(vorlin::service_interface::decode_packet(
          std::string_view(bytes).substr(0, bytes.size() - 1)));
    }
  }
  // 120 bytes of vendor data come back as a length of 98, with the last kept byte still 'x'.
  const std::string long_data(120, 'x');
  auto vendor = vorlin::service_interface::decode_packet(
      vhub_sim::encode_vendor_packet(7, long_data));
  ASSERT_TRUE(vendor);
  EXPECT_EQ(vendor->vendor.tag, 7);
  EXPECT_EQ(vendor->vendor.len, 98);
  EXPECT_EQ(vendor->vendor.data.back(), 'x');
}

}  // namespace
