// fork() with the exported Client, as Python's multiprocessing does it: a
// child makes its own objects, which work; every handle made before the
// fork fails at once in the child and never blocks; the parent goes on as
// before. Against the test hub, in the test's own network namespace
// (c_calls.h).
//
// A child checks with the usual gtest macros, then leaves with _exit: status
// 0 if it recorded no failure. Its failures print on the shared output.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/client/c_calls.h"

namespace {

using namespace vorc::testing;

constexpr const char* kMadeBeforeFork = "made before fork()";

// Forks; the child runs `body` and leaves. Returns how the child ended:
// "exit 0" when it passed.
std::string run_in_child(const std::function<void()>& body,
                         std::chrono::seconds limit = 60s) {
  std::fflush(nullptr);  // or the child would print the parent's buffers
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    try {
      body();
    } catch (const std::exception& e) {
      ADD_FAILURE() << "child threw: " << e.what();
    }
    std::fflush(nullptr);
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return "hung: killed after " + std::to_string(limit.count()) + " s";
    }
    std::this_thread::sleep_for(10ms);
  }
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  return "signal " + std::to_string(WTERMSIG(status));
}

// Runs a call whose first poll must report Ready at once, and completes it.
Done ready_at_once(uint64_t future, Done (*finish)(Call&&)) {
  Call call(future);
  EXPECT_EQ(call.poll(), VORC_FUTURE_READY) << "the call did not fail at once";
  return finish(std::move(call));
}

Done status_of(const std::function<void(CallStatus*)>& fn) {
  CallStatus s = fresh_status();
  fn(&s);
  return collect(s);
}

bool lists_the_test_device(const Done& d) {
  return d.code == 0 && d.bytes.find("test-device") != std::string::npos;
}

// A new Client in this process connects and lists the hub's device.
void new_client_works() {
  ClientHandle fresh;
  connect(fresh);
  Done list =
      finish_buffer(Call(vorc_fn_method_client_get_device_list(*fresh)));
  EXPECT_TRUE(lists_the_test_device(list)) << ::testing::PrintToString(list);
}

// Objects of every sort, made (and a call started) in this process.
struct Objects {
  uint64_t client = 0;
  uint64_t stream = 0;
  uint64_t history = 0;
  uint64_t pending = 0;  // a get_shot_delay the hub never answers
};

Objects make_objects() {
  Objects o;
  CallStatus s = fresh_status();
  o.client = vorc_fn_constructor_client_new(&s);
  EXPECT_EQ(collect(s).code, 0);
  {
    Done d = finish_void(Call(vorc_fn_method_client_connect(
        vorc_fn_clone_client(o.client, nullptr))));
    EXPECT_EQ(d.code, 0);
  }
  Done opened = finish_u64(Call(vorc_fn_method_client_subscribe_events(
      vorc_fn_clone_client(o.client, nullptr))));
  EXPECT_EQ(opened.code, 0);
  o.stream = opened.value;
  o.history = vorc_fn_constructor_trackinghistory_new(4, &s);
  EXPECT_EQ(collect(s).code, 0);
  // In flight, holding the Client's request lock, until freed.
  o.pending = vorc_fn_method_client_get_shot_delay(
      vorc_fn_clone_client(o.client, nullptr), device());
  ffi_vorc_future_poll_u16(
      o.pending, [](uint64_t, int8_t) {}, 0);
  return o;
}

// In a child: every use of `o` fails at once with the fork text, and
// giving the references up succeeds without touching anything.
void inherited_objects_fail(const Objects& o) {
  struct Case {
    const char* what;
    std::function<Done()> run;
  };
  const std::vector<Case> cases = {
      {"Client method",
       [&] {
         return ready_at_once(vorc_fn_method_client_get_device_list(o.client),
                              finish_buffer);
       }},
      {"Client clone",
       [&] {
         return status_of(
             [&](CallStatus* s) { vorc_fn_clone_client(o.client, s); });
       }},
      {"EventStream next",
       [&] {
         return ready_at_once(vorc_fn_method_eventstream_next(o.stream),
                              finish_buffer);
       }},
      {"TrackingHistory method",
       [&] {
         return status_of([&](CallStatus* s) {
           ByteBuffer b = vorc_fn_method_trackinghistory_latest(o.history, s);
           if (b.data != nullptr) ffi_vorc_buffer_free(b, nullptr);
         });
       }},
      {"call started before the fork",
       [&] {
         // Polling it must not wait for the hub or the parent's runtime.
         return ready_at_once(o.pending, finish_u16);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Done d = c.run();
    EXPECT_EQ(d.code, 2);
    EXPECT_NE(d.error.find(kMadeBeforeFork), std::string::npos) << d.error;
  }

  // Cancel and free of the inherited call, and free of the objects: no
  // failure, and nothing of the parent's is destroyed.
  ffi_vorc_future_cancel_u16(o.pending);
  ffi_vorc_future_free_u16(o.pending);
  EXPECT_EQ(
      status_of([&](CallStatus* s) { vorc_fn_free_client(o.client, s); }).code,
      0);
  EXPECT_EQ(status_of([&](CallStatus* s) {
              vorc_fn_free_eventstream(o.stream, s);
            }).code,
            0);
  EXPECT_EQ(status_of([&](CallStatus* s) {
              vorc_fn_free_trackinghistory(o.history, s);
            }).code,
            0);
}

// Frees the pending call, which lets the Client's next request go, then
// checks that the Client still works; frees the rest.
void still_works_then_free(const Objects& o) {
  ffi_vorc_future_free_u16(o.pending);
  Done list = finish_buffer(Call(vorc_fn_method_client_get_device_list(
      vorc_fn_clone_client(o.client, nullptr))));
  EXPECT_TRUE(lists_the_test_device(list)) << ::testing::PrintToString(list);
  vorc_fn_free_eventstream(o.stream, nullptr);
  vorc_fn_free_trackinghistory(o.history, nullptr);
  vorc_fn_free_client(o.client, nullptr);
}

TEST(Fork, ChildMakesItsOwnObjectsAndInheritedOnesFailAtOnce) {
  HubProcess hub(
      on_hub_socket("GetShotDelay hang-silent\n"
                    "SubscribeEvents hang\n"));
  Objects parents = make_objects();
  ASSERT_FALSE(::testing::Test::HasFailure());

  EXPECT_EQ(run_in_child([&] {
              inherited_objects_fail(parents);
              new_client_works();
            }),
            "exit 0");

  // The parent's objects are untouched, and it can still make new ones.
  still_works_then_free(parents);
  new_client_works();
}

// A child's own runtime and objects behave as a parent's when it forks in
// turn.
TEST(Fork, AChildWithItsOwnRuntimeForksInTurn) {
  HubProcess hub(
      on_hub_socket("GetShotDelay hang-silent\n"
                    "SubscribeEvents hang\n"));
  ClientHandle parents;
  connect(parents);

  EXPECT_EQ(run_in_child([&] {
              Objects childs = make_objects();
              EXPECT_EQ(run_in_child([&] {
                          inherited_objects_fail(childs);
                          new_client_works();
                        }),
                        "exit 0");
              still_works_then_free(childs);
            }),
            "exit 0");
}

}  // namespace
