// A runtime that cannot start: the step that needs it fails, the failure
// is kept, and nothing retries it. Its own process, since the runtime
// starts once per process.
#include <gtest/gtest.h>

#include "tests/async/call_driver.h"
#include "vorc/boundary/async_call.h"
#include "vorc/boundary/failure.h"
#include "vorlin_hub_client/src/runtime/runtime.h"

namespace vorc {
namespace {

using testing::fresh_status;
using testing::Recorder;
using testing::take_text;

Task<uint16_t> answer() { co_return 42; }

TEST(RuntimeStartFailure, EveryStepThatNeedsItFailsWithTheStoredReason) {
  vorlin_hub_client::Runtime::fail_start_for_testing("no threads left");
  for (int i = 0; i < 2; ++i) {
    // Cleared after the first attempt: the stored failure must not be
    // retried.
    if (i == 1) vorlin_hub_client::Runtime::fail_start_for_testing("");
    Recorder r;
    uint64_t f = start_call<Family::kU16>([] { return answer(); });
    EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
    CallStatus s = fresh_status();
    EXPECT_EQ(ffi_vorc_future_complete_u16(f, &s), 0);
    ASSERT_EQ(s.code, 2);
    EXPECT_EQ(take_text(s), "starting the runtime failed: no threads left");
    ffi_vorc_future_free_u16(f);
  }
  // A call whose argument did not decode needs no runtime: it reports its
  // own failure.
  Recorder r;
  uint64_t f = start_call<Family::kU16>([]() -> Task<uint16_t> {
    throw InternalFailure("Failed to convert arg 'x':\nbad");
  });
  EXPECT_EQ(r.poll(f), VORC_FUTURE_READY);
  CallStatus s = fresh_status();
  ffi_vorc_future_complete_u16(f, &s);
  EXPECT_EQ(take_text(s), "Failed to convert arg 'x':\nbad");
  ffi_vorc_future_free_u16(f);
}

}  // namespace
}  // namespace vorc
