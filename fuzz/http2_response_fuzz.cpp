// Fuzz target for the client's HTTP/2 input: a connection in memory with
// three calls in flight (a unary call on stream 1, a server stream on 3,
// a unary call on 5); after the hub's SETTINGS, the fuzzer's bytes arrive
// as the hub's side, then the hub's end. Beyond no crash and no leak:
// - every call ends (a call still pending long after the end is a hang);
// - every call ends with a code of 0 to 16 and a status text that is
//   valid UTF-8.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/client/run_task.h"
#include "tests/support/h2_frames.h"
#include "tests/support/memory_peer.h"
#include "vorlin_hub_client/src/client/grpc_call.h"
#include "vorlin_hub_client/src/client/http2_connection.h"
#include "vorlin_hub_common/src/utf8.h"

namespace {

using namespace vorlin_hub_client;
namespace h2 = vorc::testing::h2;

const std::string kRequest("\0\0\0\0\0", 5);

Task<Status> unary(std::shared_ptr<Http2Connection> c) {
  auto calling = unary_call(std::move(c), method_path("GetShotDelay"), kRequest);
  auto reply = co_await calling;
  if (auto* status = std::get_if<Status>(&reply)) co_return *status;
  co_return Status(StatusCode::kOk, "");
}

Task<Status> stream(std::shared_ptr<Http2Connection> c) {
  auto opening = open_stream(std::move(c), method_path("SubscribeEvents"), kRequest);
  auto opened = co_await opening;
  if (auto* status = std::get_if<Status>(&opened)) co_return *status;
  auto s = std::get<0>(std::move(opened));
  for (;;) {
    auto reading = s->next();
    auto item = co_await reading;
    if (!item) co_return Status(StatusCode::kOk, "");
    if (auto* status = std::get_if<Status>(&*item)) co_return *status;
  }
}

void check(const Status& s) {
  const int code = static_cast<int>(s.code);
  FUZZ_CHECK(code >= 0 && code <= 16);
  FUZZ_CHECK(vorlin_hub_common::is_utf8(s.text()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Runtime::get();
  vorc::testing::MemoryPeer peer;
  auto connection = Http2Connection::start(peer.client_end());
  peer.send(h2::settings());

  auto wakeup = std::make_shared<vorc::testing::Wakeup>();
  FixedStepWaker waker{Waker(wakeup)};
  std::vector<std::unique_ptr<TaskDriver<Status>>> calls;
  calls.push_back(std::make_unique<TaskDriver<Status>>(unary(connection)));
  calls.push_back(std::make_unique<TaskDriver<Status>>(stream(connection)));
  calls.push_back(std::make_unique<TaskDriver<Status>>(unary(connection)));
  std::vector<bool> done(calls.size(), false);
  // One at a time, so that the stream ids are 1, 3 and 5.
  for (size_t i = 0; i < calls.size(); ++i) {
    done[i] = calls[i]->step(waker);
    FUZZ_CHECK(!done[i]);
    FUZZ_CHECK(peer.wait_for(h2::kHeaders, i + 1));
  }
  peer.send(std::string(reinterpret_cast<const char*>(data), size));
  peer.end();

  size_t left = calls.size();
  while (left > 0) {
    for (size_t i = 0; i < calls.size(); ++i) {
      if (done[i] || !calls[i]->step(waker)) continue;
      done[i] = true;
      --left;
      check(calls[i]->take_result());
    }
    if (left > 0) FUZZ_CHECK(wakeup->wait(std::chrono::seconds(20)));
  }
  connection->close();
  return 0;
}
