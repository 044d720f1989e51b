// The exported Client on the hub's named pipe, \\.\pipe\@vhub.sock, under
// wine. The hub is the Linux test hub on 127.0.0.1; pipe_relay.exe (beside
// this program) serves the pipe and forwards each connection to it. This
// program starts and stops the relay itself, so "the hub" appearing,
// vanishing and having every pipe instance busy are all in its hands.
//
// pipe_hub_test.sh runs it: `--print-script` prints the hub's script, the
// hub is started with it, and then the tests run with
//   VORC_TEST_HUB_PORT  the hub's TCP port
//   VORC_TEST_HUB_LOG   the hub's request log, as a Windows path
//
// Every test here uses the one pipe name: they run one at a time, and no
// other program on the same wineserver may serve that pipe meanwhile.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/client/c_call.h"
#include "tests/client/hub_events.h"

namespace {

using namespace vorc::testing;

// ---- The hub's script ---------------------------------------------------

// One line per method, so the order of the tests does not matter.
std::string hub_script() {
  return "GetDeviceList reply {device_list {uuid: "
         "\"\\001\\002\\003\\004\\005\\006\" name: \"a\"}}\n"
         "GetAccessoryMap status NOT_FOUND lost\n"
         // A packet that decodes, one that does not, then nothing more.
         "SubscribeEvents stream 2 " +
         packet_event(unhex("08 00")) + " " + packet_event(unhex("15 00")) +
         " then-hang\n"
         "WriteRegister hang\n"
         "ResetZero hang\n"
         "SubscribeAccessoryMap stream 1 {} then-hang\n";
}

// ---- The relay: the hub's end of the pipe -------------------------------

std::string env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? "" : value;
}

std::wstring beside_this_program(const wchar_t* file) {
  wchar_t path[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring dir(path, n);
  return dir.substr(0, dir.find_last_of(L'\\') + 1) + file;
}

// pipe_relay.exe as a child process: started by the constructor (which
// returns once the pipe exists), killed by stop() or the destructor.
class Relay {
 public:
  explicit Relay(int instances = 4, int wait_ms = 5000) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) std::abort();
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = write_end;
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    std::wstring command = L"\"" + beside_this_program(L"pipe_relay.exe") +
                           L"\" --tcp " + std::to_wstring(port()) +
                           L" --instances " + std::to_wstring(instances) +
                           L" --wait-ms " + std::to_wstring(wait_ms);
    PROCESS_INFORMATION info{};
    bool started = ::CreateProcessW(nullptr, command.data(), nullptr, nullptr,
                                    TRUE, 0, nullptr, nullptr, &startup, &info);
    ::CloseHandle(write_end);
    if (!started) {
      ADD_FAILURE() << "cannot start pipe_relay.exe: " << ::GetLastError();
      ::CloseHandle(read_end);
      return;
    }
    ::CloseHandle(info.hThread);
    process_ = info.hProcess;
    // "ready" once every instance exists; a relay that says nothing for
    // 20 s fails the test.
    std::string out;
    const ULONGLONG give_up = ::GetTickCount64() + 20000;
    for (DWORD ready = 0; out.find("ready") == std::string::npos;) {
      if (!::PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr))
        break;  // the relay is gone
      char c;
      DWORD n = 0;
      if (ready > 0 && ::ReadFile(read_end, &c, 1, &n, nullptr) && n == 1) {
        out.push_back(c);
      } else if (::GetTickCount64() > give_up) {
        break;
      } else {
        ::Sleep(10);
      }
    }
    ::CloseHandle(read_end);
    EXPECT_NE(out.find("ready"), std::string::npos)
        << "pipe_relay.exe did not get ready: \"" << out << "\"";
  }
  ~Relay() { stop(); }
  Relay(const Relay&) = delete;
  Relay& operator=(const Relay&) = delete;

  // Kills the relay, as when the hub dies: its pipe instances close.
  void stop() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, 10000);
    ::CloseHandle(std::exchange(process_, nullptr));
  }

  static int port() { return std::atoi(env("VORC_TEST_HUB_PORT").c_str()); }

 private:
  HANDLE process_ = nullptr;
};

// A plain client of the pipe that holds one instance until it is closed.
class PipeHolder {
 public:
  PipeHolder()
      : handle_(::CreateFileW(L"\\\\.\\pipe\\@vhub.sock",
                              GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr)) {
    EXPECT_NE(handle_, INVALID_HANDLE_VALUE) << ::GetLastError();
  }
  ~PipeHolder() { close(); }
  PipeHolder(const PipeHolder&) = delete;
  PipeHolder& operator=(const PipeHolder&) = delete;
  void close() {
    if (handle_ != INVALID_HANDLE_VALUE)
      ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
  }

 private:
  HANDLE handle_;
};

// ---- What the hub saw and what the system says --------------------------

// wine's answer to a wait whose pipe lost its last instance; mingw's
// headers lack the name.
constexpr DWORD kHandlesClosed = 676;  // ERROR_HANDLES_CLOSED

size_t cancels_of(const std::string& method) {
  std::ifstream log(env("VORC_TEST_HUB_LOG"));
  std::string line;
  size_t n = 0;
  while (std::getline(log, line))
    if (line.rfind("cancel ", 0) == 0 &&
        line.find("/" + method + " ") != std::string::npos)
      ++n;
  return n;
}

// The system's text for an error code, as the connector reports it.
std::string system_text(DWORD code) {
  char buffer[512];
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
      0, buffer, sizeof buffer, nullptr);
  while (n > 0 && (buffer[n - 1] == '\r' || buffer[n - 1] == '\n' ||
                   buffer[n - 1] == ' '))
    --n;
  return std::string(buffer, n) + " (os error " + std::to_string(code) + ")";
}

std::string connect_error(const ClientHandle& client) {
  return general_error(
      finish_void(Call(vorc_fn_method_client_connect(*client))));
}

// The connect failed with exactly one of these system errors.
void expect_os_error(const std::string& text, std::vector<DWORD> codes) {
  EXPECT_TRUE(starts_with(text, "transport error\n\nCaused by:\n")) << text;
  int found = 0;
  for (DWORD code : codes)
    found += text.find(system_text(code)) != std::string::npos;
  EXPECT_EQ(found, 1) << text;
}

Done get_shot_delay(const ClientHandle& client) {
  return finish_u16(
      Call(vorc_fn_method_client_get_shot_delay(*client, device())));
}

// ---- Tests --------------------------------------------------------------

TEST(PipeHub, WithNoPipeConnectFailsWithTheSystemsFileNotFound) {
  ClientHandle client;
  expect_os_error(connect_error(client), {ERROR_FILE_NOT_FOUND});
  EXPECT_EQ(get_shot_delay(client).error, kNotConnected);
}

// One method of each result family, a failure status, device packets, and
// a Device record refused before anything is sent.
TEST(PipeHub, EachMethodFamilyWorksOverThePipe) {
  Relay relay;
  ClientHandle client;
  connect(client);

  Done list =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*client)));
  EXPECT_EQ(list.code, 0) << list.error;
  EXPECT_EQ(to_hex(list.bytes),
            to_hex(unhex("00000001 00000006 010203040506 00000001 00 00"
                         " 00000001 00 00 00000001 61")));
  EXPECT_EQ(get_shot_delay(client).value, 50u);
  Done read = finish_u8(
      Call(vorc_fn_method_client_read_register(*client, device(), 1, 2, 3)));
  EXPECT_EQ(read.code, 0) << read.error;
  EXPECT_EQ(read.value, 42u);
  Done written = finish_void(Call(vorc_fn_method_client_write_vendor(
      *client, device(), 9, buffer(unhex("00000002 00ff")))));
  EXPECT_EQ(written.code, 0) << written.error;

  std::string failed = general_error(
      finish_buffer(Call(vorc_fn_method_client_get_accessory_map(*client))));
  EXPECT_TRUE(starts_with(failed, "status: NotFound, message: \"lost\""))
      << failed;

  auto events = subscribe(kEventStream, client);
  ASSERT_TRUE(events);
  Done packet = events->finish(events->next());
  EXPECT_EQ(packet.code, 0) << packet.error;
  EXPECT_EQ(to_hex(packet.bytes),
            to_hex(unhex("00000002 00000006 010203040506 00000001 00 00"
                         " 00000001 00 00 00000001 64 00000006 08 00000001")));
  Done undecodable = events->finish(events->next());
  EXPECT_EQ(undecodable.code, 2);

  Done refused = finish_u16(Call(vorc_fn_method_client_get_shot_delay(
      *client, buffer(device_record("\1\2\3\4\5")))));
  EXPECT_EQ(refused.code, 2);
  EXPECT_EQ(get_shot_delay(client).value, 50u);
}

// Dropping a pending call or a stream resets its HTTP/2 stream: the hub
// sees each cancelled.
TEST(PipeHub, CancelAndFreeReachTheHub) {
  Relay relay;
  ClientHandle client;
  connect(client);

  for (const char* method : {"WriteRegister", "ResetZero"}) {
    SCOPED_TRACE(method);
    size_t before = cancels_of(method);
    Call pending(std::string(method) == "ResetZero"
                     ? vorc_fn_method_client_reset_zero(*client, device())
                     : vorc_fn_method_client_write_register(*client, device(),
                                                            1, 2, 3, 4));
    EXPECT_EQ(pending.poll(300ms), -1);
    if (std::string(method) == "WriteRegister") pending.cancel();
    pending.release();
    EXPECT_TRUE(eventually([&] { return cancels_of(method) > before; }));
  }

  size_t before = cancels_of("SubscribeAccessoryMap");
  auto maps = subscribe(kAccessoryMapStream, client);
  ASSERT_TRUE(maps);
  EXPECT_EQ(maps->finish(maps->next()).code, 0);
  Call next = maps->next();
  EXPECT_EQ(next.poll(300ms), -1);
  next.cancel();
  next.release();
  maps->release();
  EXPECT_TRUE(
      eventually([&] { return cancels_of("SubscribeAccessoryMap") > before; }));
}

// The hub goes away: calls in flight and new calls fail as on any
// platform, connect reports the missing pipe, and the next call after the
// hub's return reconnects.
TEST(PipeHub, HubStoppedAndBack) {
  auto relay = std::make_unique<Relay>();
  ClientHandle client;
  connect(client);
  EXPECT_EQ(get_shot_delay(client).value, 50u);
  auto events = subscribe(kEventStream, client);
  ASSERT_TRUE(events);
  EXPECT_EQ(events->finish(events->next()).code, 0);
  EXPECT_EQ(events->finish(events->next()).code, 2);
  Call in_flight = events->next();
  EXPECT_EQ(in_flight.poll(300ms), -1);

  relay->stop();
  EXPECT_EQ(events->finish(std::move(in_flight)).error, kStreamEnd);
  EXPECT_EQ(get_shot_delay(client).error, kNotConnected);
  expect_os_error(connect_error(client), {ERROR_FILE_NOT_FOUND});

  relay = std::make_unique<Relay>();
  EXPECT_EQ(get_shot_delay(client).value, 50u);
}

// Every instance busy. The connect waits for the hub's declared time;
// an instance freed within it lets the connect through, otherwise the
// connect fails with the wait's error. A wait ended by the hub closing its
// last instance fails with ERROR_FILE_NOT_FOUND on Windows and with
// ERROR_HANDLES_CLOSED (676) under wine.
TEST(PipeHub, BusyPipeWaitsForAFreeInstance) {
  struct Case {
    const char* name;
    int wait_ms;
    enum { kFree, kTimeOut, kClose } then;
  };
  for (const Case& c : {Case{"freed", 10000, Case::kFree},
                        Case{"timed out", 300, Case::kTimeOut},
                        Case{"closed", 10000, Case::kClose}}) {
    SCOPED_TRACE(c.name);
    Relay relay(1, c.wait_ms);
    PipeHolder holder;
    ClientHandle client;
    Call connecting(vorc_fn_method_client_connect(*client));
    EXPECT_EQ(connecting.poll(c.then == Case::kTimeOut ? 0ms : 300ms), -1);
    if (c.then == Case::kFree) holder.close();
    if (c.then == Case::kClose) {
      // The instance is gone once both its ends are.
      relay.stop();
      holder.close();
    }
    Done done = finish_void(std::move(connecting));
    if (c.then == Case::kFree) {
      EXPECT_EQ(done.code, 0) << general_error(done);
      EXPECT_EQ(get_shot_delay(client).value, 50u);
    } else if (c.then == Case::kTimeOut) {
      expect_os_error(general_error(done), {ERROR_SEM_TIMEOUT});
    } else {
      expect_os_error(general_error(done),
                      {ERROR_FILE_NOT_FOUND, kHandlesClosed});
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--print-script") {
    std::fputs(hub_script().c_str(), stdout);
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  if (Relay::port() == 0) {
    std::fprintf(stderr, "VORC_TEST_HUB_PORT is not set: run pipe_hub_test.sh\n");
    return 2;
  }
  return RUN_ALL_TESTS();
}
