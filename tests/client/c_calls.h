// Test support for the exported Client and its streams on Linux: the
// call driver of c_call.h, and the test hub on the Client's socket.
//
// The exported Client always connects to "@vhub.sock". Including this header
// therefore moves the test program into a network namespace of its own
// before any test runs (abstract socket names are private to a namespace),
// so its hub meets no other test's hub, simulator or real hub: directly as
// root, else through an unprivileged user namespace (private_network.h).
// Where the kernel allows neither, every test is skipped, with the reason.
//
// Uses only the public header and the hub launcher.
#ifndef VORC_TESTS_CLIENT_C_CALLS_H_
#define VORC_TESTS_CLIENT_C_CALLS_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/client/c_call.h"
#include "tests/hub/hub_process.h"
#include "tests/support/private_network.h"

namespace vorc::testing {

class PrivateNetwork : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::string refused = enter_private_network();
    if (refused.empty()) return;
    record_skip(kNoNamespace);
    // googletest 1.12 reports the tests of a run whose environment skipped
    // as passed; ctest reads this line (gtest_discover_tests' skip pattern).
    std::printf("[  SKIPPED ] %s\n", refused.c_str());
    GTEST_SKIP() << refused;
  }
};
inline ::testing::Environment* const kPrivateNetwork =
    ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

inline constexpr const char* kHubSocket = "@vhub.sock";

inline HubProcess::Options on_hub_socket(std::string script) {
  return {.script = std::move(script), .socket_name = kHubSocket};
}

// Counts the log's cancel lines for `hub_method`.
inline size_t cancels_of(const std::vector<HubLogEntry>& log,
                         const std::string& hub_method) {
  size_t n = 0;
  for (const HubLogEntry& entry : log)
    if (entry.kind == HubLogEntry::Kind::kCancel && entry.method == hub_method)
      ++n;
  return n;
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_CLIENT_C_CALLS_H_
