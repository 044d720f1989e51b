// The test hub's front door: listens on the hub's abstract socket (or on
// loopback TCP), hands each accepted connection to the grpc server through
// a socket pair, and copies bytes both ways. On the way in it reads the
// client's HTTP/2 frames (it never changes them) and logs every request as
// the client sent it: the header block decoded with HPACK, and the body.
// grpc itself hides `content-type` and `te` from its handlers and refuses
// some malformed requests before any handler sees them; this log does not.
//
// A call line is written when the request stream ends (END_STREAM), or
// when the client resets the stream or closes the connection first, and
// always before the frame that ends it reaches grpc.
//
// Closing either side closes both: the client sees the hub go away exactly
// when grpc closes its end.
#ifndef VORC_TESTS_HUB_HTTP2_RELAY_H_
#define VORC_TESTS_HUB_HTTP2_RELAY_H_

#include <cstdint>
#include <string>

namespace grpc {
class Server;
}

namespace vorc::testing::hub {

class RequestLog;

// Listens on the abstract address NUL + `name`. Returns the listening
// socket, or -1 with errno set.
int listen_abstract(const std::string& name);

// Listens on 127.0.0.1:`port`; port 0 takes a free one, and `port` is set
// to the port listened on either way. Returns the listening socket, or -1
// with errno set.
int listen_loopback_tcp(uint16_t& port);

// Accepts connections on `listener` for the rest of the process, on a
// thread of its own (two more per connection).
void start_relay(int listener, grpc::Server& server, RequestLog& log);

}  // namespace vorc::testing::hub

#endif  // VORC_TESTS_HUB_HTTP2_RELAY_H_
