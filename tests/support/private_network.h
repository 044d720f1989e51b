// Moves the calling process into a network namespace of its own, for tests
// whose programs use a fixed abstract socket name ("@vhub.sock"): abstract
// names are private to a network namespace, so the test's hub meets no
// other test's hub, simulator or real hub.
//
// As root the process enters a new network namespace directly. Otherwise,
// or where that is refused, it enters a new user namespace together with
// the network namespace, with its own user and group mapped to root there
// (what `unshare --user --map-root-user --net` does), which the kernel
// allows an unprivileged user unless it is configured not to. Either way it
// holds every capability over the new network namespace, so it can bring
// the loopback interface up.
//
// REQUIRES: called before the process starts a thread (a multi-threaded
// process cannot enter a user namespace); children inherit the namespaces.
//
// A test skipped for want of a namespace records its reason with
// record_skip(), so that ctest's run ends with a count of the skipped tests
// and their reasons (tests/skip_summary.sh).
#ifndef VORC_TESTS_SUPPORT_PRIVATE_NETWORK_H_
#define VORC_TESTS_SUPPORT_PRIVATE_NETWORK_H_

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

namespace vorc::testing {

namespace private_network_detail {

inline bool write_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = write(fd, text.data(), text.size()) ==
                  static_cast<ssize_t>(text.size());
  close(fd);
  return ok;
}

}  // namespace private_network_detail

// The reason recorded for a test skipped without a namespace; the same
// text as the shell and Python tests', so the summary counts them together.
inline constexpr const char* kNoNamespace =
    "needs a network namespace of its own: run as root, or allow "
    "unprivileged user namespaces (sysctl kernel.unprivileged_userns_clone=1 "
    "and user.max_user_namespaces above 0)";

// Empty once the process is in a network namespace of its own; otherwise
// why it is not, as a skip reason that says what to change.
inline std::string enter_private_network() {
  if (unshare(CLONE_NEWNET) == 0) return "";
  const int direct = errno;
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) {
    const int nested = errno;
    return std::string("unshare(CLONE_NEWNET) failed (") + std::strerror(direct) +
           "), and so did unshare(CLONE_NEWUSER | CLONE_NEWNET) (" +
           std::strerror(nested) + "): " + kNoNamespace;
  }
  using private_network_detail::write_file;
  // setgroups must be denied before an unprivileged process maps its group.
  if (!write_file("/proc/self/setgroups", "deny") ||
      !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
    return std::string("entered a user namespace but could not map the user into it: ") +
           std::strerror(errno);
  return "";
}

// Writes `reason` into the build's folder of skip reasons (compiled in as
// VORC_TEST_SKIP_DIR by tests/CMakeLists.txt), one file per process.
inline void record_skip(const std::string& reason) {
#ifdef VORC_TEST_SKIP_DIR
  std::ofstream(std::string(VORC_TEST_SKIP_DIR) + "/" + std::to_string(getpid()))
      << reason << "\n";
#else
  (void)reason;
#endif
}

}  // namespace vorc::testing

#endif  // VORC_TESTS_SUPPORT_PRIVATE_NETWORK_H_
