// Test support: an HTTP/2 connection's byte stream in memory, and the
// hub's end of it. The test writes what the hub sends and reads back the
// frames the client wrote; completions run on the runtime thread, as the
// socket's do.
//
// Thread-safety: the peer's members may be called from any thread; the
// stream's as the ByteStream contract says.
#ifndef VORC_TESTS_SUPPORT_MEMORY_PEER_H_
#define VORC_TESTS_SUPPORT_MEMORY_PEER_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "vorlin_hub_client/src/client/byte_stream.h"

namespace vorc::testing {

// A frame the client sent.
struct SentFrame {
  uint8_t type;
  uint8_t flags;
  uint32_t stream;
  std::string payload;
};

class MemoryPeer {
 public:
  MemoryPeer();
  ~MemoryPeer();

  // The client's end, to start a connection on. Called once.
  std::unique_ptr<vorlin_hub_client::ByteStream> client_end();

  // What the hub sends: bytes for the client to read, then its end.
  void send(const std::string& bytes);
  void end();

  // The frames the client wrote after its preface (an incomplete one is
  // left out).
  std::vector<SentFrame> frames();
  // Waits until the client wrote `count` frames of `type`; false on a
  // time-out.
  bool wait_for(uint8_t type, size_t count,
                std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // The client closed its end.
  bool closed();

  // What the client's write_some does from now on: take everything, take
  // about half (at least a byte), take nothing (would block), or fail
  // (broken pipe). async_write always writes everything, unless failing.
  enum class Writes { kAll, kPart, kNone, kFail };
  void set_writes(Writes writes);

 private:
  struct Shared;
  class Stream;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vorc::testing

#endif  // VORC_TESTS_SUPPORT_MEMORY_PEER_H_
