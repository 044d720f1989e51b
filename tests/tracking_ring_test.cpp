// The tracking ring: the block-wise closest search against a plain scan,
// and the ring's order, eviction and tie rules.
#include "vorlin_hub_client/src/tracking_history/tracking_ring.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace vorlin_hub_client {
namespace {

constexpr uint32_t kTop = UINT32_MAX;

// The search written the obvious way: first index of the smallest
// |stamp - target|, no wrap-around.
std::optional<size_t> reference_closest(const std::vector<uint32_t>& stamps,
                                        uint32_t target) {
  std::optional<size_t> best;
  uint32_t best_distance = 0;
  for (size_t i = 0; i < stamps.size(); ++i) {
    uint32_t d = stamps[i] > target ? stamps[i] - target : target - stamps[i];
    if (!best || d < best_distance) {
      best = i;
      best_distance = d;
    }
  }
  return best;
}

TEST(ClosestIndex, MatchesPlainScanOnRandomArrays) {
  std::mt19937 rng(20240611);
  // Sizes around and across the 512-element blocks of the search.
  const size_t sizes[] = {1,   2,    3,    7,    511,  512,  513,
                          777, 1023, 1024, 1025, 1536, 4099, 100000};
  // Narrow ranges make many ties, some inside one block and some across
  // blocks; the full range puts stamps near both ends of u32.
  struct Range {
    uint32_t lo, hi;
  };
  const Range ranges[] = {{0, 3}, {1000, 1100}, {0, kTop}, {kTop - 50, kTop}};
  for (size_t n : sizes) {
    for (const Range& range : ranges) {
      std::uniform_int_distribution<uint32_t> value(range.lo, range.hi);
      std::vector<uint32_t> stamps(n);
      for (auto& s : stamps) s = value(rng);
      std::vector<uint32_t> targets = {
          0, kTop, stamps[0], stamps[n - 1], stamps[n / 2], range.lo, range.hi};
      for (int k = 0; k < 8; ++k) targets.push_back(value(rng));
      for (int k = 0; k < 4; ++k)
        targets.push_back(static_cast<uint32_t>(rng()));
      for (uint32_t target : targets) {
        ASSERT_EQ(closest_index(stamps.data(), n, target),
                  reference_closest(stamps, target))
            << "n=" << n << " range=[" << range.lo << "," << range.hi
            << "] target=" << target;
      }
    }
  }
}

TEST(ClosestIndex, BlockBoundaries) {
  struct Case {
    std::string name;
    std::vector<uint32_t> stamps;
    uint32_t target;
    std::optional<size_t> expected;
  };
  auto filled = [](size_t n, uint32_t v) {
    return std::vector<uint32_t>(n, v);
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, 5, std::nullopt});
  // Every stamp at the greatest distance: the first one is still the answer.
  cases.push_back({"all at greatest distance", filled(1500, 0), kTop, 0});
  cases.push_back({"greatest distance, other end", filled(3, kTop), 0, 0});
  {
    // The same best distance in block 0 and block 1: block 0 wins.
    auto s = filled(1100, 1000);
    s[600] = 7;
    s[20] = 13;
    cases.push_back({"tie across blocks", s, 10, 20});
  }
  {
    // A strictly better stamp at the last element of a later block.
    auto s = filled(1024, 1000);
    s[3] = 50;
    s[1023] = 49;
    cases.push_back({"better at the very end", s, 0, 1023});
  }
  {
    // A near miss in block 0 does not end the search: a later block holds
    // the exact stamp.
    auto s = filled(1100, 1000);
    s[5] = 11;
    s[900] = 10;
    cases.push_back({"exact hit after a near miss", s, 10, 900});
  }
  {
    // An exact hit in block 0 ends the search; a later exact hit loses.
    auto s = filled(2000, 1000);
    s[511] = 5;
    s[512] = 5;
    s[1999] = 5;
    cases.push_back({"exact hit at block end", s, 5, 511});
  }
  for (const Case& c : cases) {
    EXPECT_EQ(closest_index(c.stamps.data(), c.stamps.size(), c.target),
              c.expected)
        << c.name;
  }
}

// An event whose every field depends on `id`, so a copy that mixes two
// events or moves a field shows up in a whole-event comparison.
TrackingEvent event(uint32_t timestamp, uint32_t id) {
  TrackingEvent e;
  e.timestamp = timestamp;
  float base = static_cast<float>(id) * 100.0f;
  e.aimpoint = {base + 0.25f, base + 0.5f};
  for (size_t i = 0; i < 9; ++i) e.pose.rotation.rows[i] = base + 11.0f + i;
  e.pose.translation = {base + 21.0f, base + 22.0f, base + 23.0f};
  e.distance = base + 1.5f;
  e.screen_id = id;
  return e;
}

// A query after a series of pushes, identified by the push's position in
// the series (the event's screen_id); nullopt for absent.
struct Query {
  enum Kind { kLatest, kClosest } kind;
  uint32_t timestamp;
  std::optional<uint32_t> push_index;
};

struct Scenario {
  std::string name;
  uint32_t capacity;
  std::vector<uint32_t> pushes;
  std::vector<Query> queries;
};

TEST(TrackingRing, Scenarios) {
  const auto latest = [](std::optional<uint32_t> i) {
    return Query{Query::kLatest, 0, i};
  };
  const auto closest = [](uint32_t t, std::optional<uint32_t> i) {
    return Query{Query::kClosest, t, i};
  };
  const auto none = std::nullopt;
  // clang-format off
  const std::vector<Scenario> scenarios = {
      {"new history", 5, {},
       {latest(none), closest(0, none), closest(kTop, none)}},
      {"capacity 0", 0, {},
       {latest(none), closest(7, none)}},
      {"capacity 1 keeps the last push", 1, {7, 9},
       {latest(1), closest(7, 1), closest(9, 1), closest(kTop, 1)}},
      // 10 is evicted; 40 sits in slot 0 and ties with 30 in slot 2.
      {"capacity 3 after a wrap", 3, {10, 20, 30, 40},
       {latest(3), closest(12, 1), closest(35, 3), closest(0, 1),
        closest(31, 2)}},
      {"exactly full: the next push goes to slot 0", 3, {10, 20, 30},
       {latest(2), closest(0, 0)}},
      {"tie goes to the lower slot", 4, {10, 20},
       {closest(15, 0)}},
      {"latest is the last pushed, not the largest", 4, {50, 10},
       {latest(1), closest(49, 0)}},
      // Distances do not wrap around the top of the range.
      {"top of the range", 4, {kTop - 6, 100},
       {closest(0, 1), closest(kTop, 0), closest(kTop / 2, 1)}},
      {"greatest distance is still an answer", 2, {0},
       {closest(kTop, 0), latest(0)}},
      {"greatest distance, the other way", 2, {kTop},
       {closest(0, 0)}},
      // After the wrap slot order is not age order: equal stamps resolve
      // to slot 0, which holds the newest push.
      {"equal stamps after a wrap", 3, {5, 5, 5, 5},
       {closest(5, 3), latest(3)}},
  };
  // clang-format on
  for (const Scenario& s : scenarios) {
    TrackingRing ring(s.capacity);
    for (uint32_t i = 0; i < s.pushes.size(); ++i)
      ring.push(event(s.pushes[i], i));
    for (const Query& q : s.queries) {
      std::optional<TrackingEvent> got =
          q.kind == Query::kLatest ? ring.latest() : ring.closest(q.timestamp);
      std::optional<TrackingEvent> want;
      if (q.push_index) want = event(s.pushes[*q.push_index], *q.push_index);
      EXPECT_EQ(got, want) << s.name << ": "
                           << (q.kind == Query::kLatest ? "latest" : "closest")
                           << "(" << q.timestamp << ")";
    }
  }
}

// 1500 pushes into 1000 slots: pushes 1000..1499 fill slots 0..499 and
// pushes 500..999 stay in slots 500..999, so the search spans two blocks
// with the newest events first.
TEST(TrackingRing, WrappedRingAcrossBlocks) {
  TrackingRing ring(1000);
  for (uint32_t i = 0; i < 1500; ++i) ring.push(event(2 * i, i));
  EXPECT_EQ(ring.size(), 1000u);
  EXPECT_EQ(ring.latest(), event(2998, 1499));
  EXPECT_EQ(ring.closest(0), event(1000, 500));      // oldest kept
  EXPECT_EQ(ring.closest(kTop), event(2998, 1499));  // newest, slot 499
  // 1998 (push 999, slot 999) ties with 2000 (push 1000, slot 0).
  EXPECT_EQ(ring.closest(1999), event(2000, 1000));
  // 1022 (slot 511) ties with 1024 (slot 512): the end of block 0 wins.
  EXPECT_EQ(ring.closest(1023), event(1022, 511));
  EXPECT_EQ(ring.closest(2501), event(2500, 1250));
}

}  // namespace
}  // namespace vorlin_hub_client
