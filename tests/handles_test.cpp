// Object handles through the C interface: reference counting, and every
// kind of handle a caller can get wrong.
#include <gtest/gtest.h>

#include <string>

#include "tests/status_helpers.h"
#include "tests/support/bounded_threads.h"
#include "vorc/vorc.h"

namespace {

CallStatus fresh() { return vorc::testing::fresh_status(); }
// Reads out the error text that a failed call left in the status.
std::string take_message(CallStatus& s) { return vorc::testing::take_text(s); }

TEST(Handles, CloneReturnsTheSameValueAndCountsReferences) {
  CallStatus s = fresh();
  // A successful constructor returns a nonzero handle, and clone returns that same value while
  // adding a reference.
  uint64_t client = vorc_fn_constructor_client_new(&s);
  ASSERT_EQ(s.code, 0);
  ASSERT_NE(client, 0u);
  EXPECT_EQ(vorc_fn_clone_client(client, &s), client);
  EXPECT_EQ(s.code, 0);
  vorc_fn_free_client(client, &s);
  EXPECT_EQ(s.code, 0);
  vorc_fn_free_client(client, &s);
  EXPECT_EQ(s.code, 0);
  // Both references are gone: the handle is stale.
  vorc_fn_free_client(client, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_EQ(take_message(s).rfind("invalid Client handle", 0), 0u);
  EXPECT_EQ(vorc_fn_clone_client(client, &s), 0u);
  EXPECT_EQ(s.code, 2);
  take_message(s);
}

TEST(Handles, CloneIsAlikeForEveryKindButFreeChecksTheKind) {
  CallStatus s = fresh();
  uint64_t history = vorc_fn_constructor_trackinghistory_new(2, &s);
  // Any clone function takes a reference to any object.
  EXPECT_EQ(vorc_fn_clone_eventstream(history, &s), history);
  vorc_fn_free_client(history, &s);
  ASSERT_EQ(s.code, 2);
  EXPECT_EQ(take_message(s),
            "invalid Client handle: it refers to another kind of object");
  vorc_fn_free_trackinghistory(history, &s);
  vorc_fn_free_trackinghistory(history, &s);
  EXPECT_EQ(s.code, 0);
}

TEST(Handles, MadeUpHandlesAreRefused) {
  CallStatus s = fresh();
  uint64_t live = vorc_fn_constructor_client_new(&s);
  const uint64_t made_up[] = {
      0,
      1,
      0xFFFFFFFFFFFFFFFFull,
      live + (uint64_t{1} << 32),  // right slot, wrong generation
      live + 1000000,              // a slot nobody made
      (uint64_t{7} << 32) | 0xFFFFFFFFu,
  };
  for (uint64_t h : made_up) {
    SCOPED_TRACE(h);
    vorc_fn_free_generalerror(h, &s);
    EXPECT_EQ(s.code, 2);
    take_message(s);
    EXPECT_EQ(vorc_fn_clone_client(h, &s), 0u);
    EXPECT_EQ(s.code, 2);
    take_message(s);
    ByteBuffer r = vorc_fn_method_generalerror_message(h, &s);
    EXPECT_EQ(s.code, 2);
    EXPECT_EQ(r.data, nullptr);
    take_message(s);
    // Without a status the call still fails quietly.
    vorc_fn_free_client(h == live ? 0 : h, nullptr);
  }
  vorc_fn_free_client(live, &s);
  EXPECT_EQ(s.code, 0);
}

TEST(Handles, SlotsAreReusedWithNewGenerations) {
  CallStatus s = fresh();
  uint64_t first = vorc_fn_constructor_client_new(&s);
  vorc_fn_free_client(first, &s);
  // Freeing a handle lets its slot be reused under a new generation, so the stale value no longer
  // matches.
  uint64_t second = vorc_fn_constructor_client_new(&s);
  EXPECT_NE(first, second);
  vorc_fn_free_client(first, &s);  // the old value must not free the new one
  EXPECT_EQ(s.code, 2);
  take_message(s);
  vorc_fn_free_client(second, &s);
  EXPECT_EQ(s.code, 0);
}

TEST(Handles, ConcurrentCloneAndFree) {
  CallStatus s = fresh();
  uint64_t shared = vorc_fn_constructor_client_new(&s);
  constexpr int kThreads = 4, kRounds = 2000;
  vorc::testing::BoundedThreads threads("clone, make and free");
  for (int t = 0; t < kThreads; ++t) {
    // Each round clones and then frees the shared handle, so its count returns to where it was,
    // and also makes and frees a handle of its own.
    threads.start([shared] {
      for (int i = 0; i < kRounds; ++i) {
        CallStatus local = fresh();
        vorc_fn_clone_client(shared, &local);
        uint64_t own = vorc_fn_constructor_client_new(&local);
        vorc_fn_free_client(own, &local);
        vorc_fn_free_client(shared, &local);
        EXPECT_EQ(local.code, 0);
      }
    });
  }
  threads.join();
  // After the join only the constructor's reference is left: one free succeeds and the next fails.
  vorc_fn_free_client(shared, &s);
  EXPECT_EQ(s.code, 0);
  vorc_fn_free_client(shared, &s);
  EXPECT_EQ(s.code, 2);
  take_message(s);
}

}  // namespace
