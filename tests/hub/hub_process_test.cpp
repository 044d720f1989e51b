// HubProcess: the hub it starts listens on its own name, stops, restarts on
// the same name, reports start failures, and does not outlive its owner.
#include "tests/hub/hub_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vorc::testing {
namespace {

// Connects a plain unix socket to the hub's address; returns 0 or errno.
int connect_to(const HubProcess& hub) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::string name = hub.abstract_address();
  std::memcpy(address.sun_path, name.data(), name.size());
  auto size =
      static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), size);
  int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

TEST(HubProcessTest, ListensStopsAndRestartsOnTheSameName) {
  HubProcess hub;
  HubProcess other;
  EXPECT_NE(hub.socket_name(), other.socket_name());
  EXPECT_EQ(hub.socket_name().rfind("@vorc-test-", 0), 0u);
  EXPECT_EQ(hub.abstract_address(),
            std::string(1, '\0') + hub.socket_name().substr(1));
  EXPECT_EQ(connect_to(hub), 0);
  EXPECT_TRUE(hub.log().empty());  // a connection is not a call

  int status = hub.stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(hub.running());
  EXPECT_EQ(connect_to(hub), ECONNREFUSED);
  EXPECT_EQ(hub.stop(), -1);

  std::string name = hub.socket_name();
  hub.restart();
  EXPECT_TRUE(hub.running());
  EXPECT_EQ(hub.socket_name(), name);
  EXPECT_EQ(connect_to(hub), 0);
  EXPECT_EQ(connect_to(other), 0);
}

TEST(HubProcessTest, StopModes) {
  struct Case {
    HubProcess::StopHow how;
    bool exits_cleanly;
  };
  for (auto [how, exits_cleanly] :
       {Case{HubProcess::StopHow::kTerminate, true},
        Case{HubProcess::StopHow::kCloseInput, true},
        Case{HubProcess::StopHow::kKill, false}}) {
    HubProcess hub;
    int status = hub.stop(how);
    EXPECT_EQ(WIFEXITED(status) && WEXITSTATUS(status) == 0, exits_cleanly)
        << static_cast<int>(how) << " " << status;
    EXPECT_EQ(connect_to(hub), ECONNREFUSED);
  }
}

TEST(HubProcessTest, GivenNameAndLiveScript) {
  std::string name = "@vorc-given-" + std::to_string(::getpid());
  HubProcess hub({.script = "GetShotDelay reply 0801", .socket_name = name});
  EXPECT_EQ(hub.socket_name(), name);
  EXPECT_EQ(connect_to(hub), 0);
  hub.set_script("GetShotDelay reply 0802\n# comment\n\nZero empty");

  // The name is taken while the hub runs.
  EXPECT_THROW(HubProcess({.socket_name = name}), std::runtime_error);
}

TEST(HubProcessTest, StartFailsOnABadScript) {
  try {
    HubProcess hub({.script = "GetShotDelay reply xyz"});
    FAIL() << "started";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("exited with status 2"),
              std::string::npos)
        << error.what();
  }
}

TEST(HubProcessTest, DestructorEndsTheHub) {
  pid_t pid;
  {
    HubProcess hub;
    pid = hub.pid();
    ASSERT_GT(pid, 0);
  }
  // Reaped, so not even a zombie is left.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace vorc::testing
