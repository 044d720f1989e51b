// Instruction-count driver for the message codec next to libprotobuf: runs
// one operation a fixed number of times on the messages of
// bench/codec_messages.h. Under callgrind the count is exact; collect only
// the loop and divide by the count:
//   valgrind --tool=callgrind --toggle-collect='*run_loop*'
//            codec_instructions decode-event ours 1000
// Operations: decode-event, decode-devices, encode-zero; sides: ours,
// libprotobuf. read-event (ours only) reads the event straight into the
// domain Event, as the event stream does with plain events.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/codec_messages.h"
#include "vorlin_hub_server_interface/src/lib/direct_event_reader.h"
#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace {

namespace si = vorlin::service_interface;

// Returns the number of decodes that succeeded, so a checksum equal to the count shows that every
// decode worked. Returning it also keeps the loop from being optimized away.
template <typename Ours>
__attribute__((noinline)) uint64_t run_loop_decode_ours(
    const std::string& bytes, int count) {
  Ours message;
  si::DecodeFailure failure;
  uint64_t ok = 0;
  for (int i = 0; i < count; ++i) ok += si::decode(bytes, message, failure);
  return ok;
}

// ParseFromArray's bool is summed the same way, giving a success count comparable to the one from
// the decode loop.
template <typename Pb>
__attribute__((noinline)) uint64_t run_loop_decode_libprotobuf(
    const std::string& bytes, int count) {
  Pb message;
  uint64_t ok = 0;
  for (int i = 0; i < count; ++i)
    ok += message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()));
  return ok;
}

// The same domain Event is overwritten on each pass. The summed results of read_event_directly
// form its success count.
__attribute__((noinline)) uint64_t run_loop_read_event(const std::string& bytes,
                                                     int count) {
  vorlin_hub_common::Event event;
  uint64_t ok = 0;
  for (int i = 0; i < count; ++i) ok += si::read_event_directly(bytes, event);
  return ok;
}

// The difference between encode's returned pointer and `out` is added to encoded_size on each
// pass, so neither call can be dropped. When both equal the encoding length L, the checksum is
// count × 2L.
__attribute__((noinline)) uint64_t run_loop_encode_ours(
    const si::ZeroRequest& request, uint8_t* out, int count) {
  uint64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    const size_t size = si::encoded_size(request);
    sum += static_cast<uint64_t>(si::encode(request, out) - out) + size;
  }
  return sum;
}

__attribute__((noinline)) uint64_t run_loop_encode_libprotobuf(
    const bench::pb::ZeroRequest& request, uint8_t* out, int count) {
  uint64_t sum = 0;
  // Each successful SerializeToArray adds 1, so the checksum equals the count when every encoding
  // fits in 256 bytes.
  for (int i = 0; i < count; ++i) sum += request.SerializeToArray(out, 256);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  // Only the side and the argument count are checked here. An unknown operation is rejected
  // further down, after the encoding comparison.
  if (argc != 4 || (std::strcmp(argv[2], "ours") != 0 &&
                    std::strcmp(argv[2], "libprotobuf") != 0)) {
    std::fprintf(stderr,
                 "usage: %s decode-event|decode-devices|encode-zero|read-event "
                 "ours|libprotobuf COUNT\n",
                 argv[0]);
    return 2;
  }
  const std::string op = argv[1];
  const bool ours = std::strcmp(argv[2], "ours") == 0;
  // atoi yields 0 for text that is not a number, so the loops then run zero times and print
  // checksum 0.
  const int count = std::atoi(argv[3]);

  // Both sides produce the same request bytes.
  const si::ZeroRequest request = bench::zero_request();
  const bench::pb::ZeroRequest request_pb = bench::zero_request_pb();
  // A mismatch exits with 1, which is distinct from the usage status 2. The check runs for every
  // operation, not only encode-zero.
  if (si::encode_to_string(request) != request_pb.SerializeAsString()) {
    std::fprintf(stderr, "the two ZeroRequest encodings differ\n");
    return 1;
  }

  uint64_t result;
  if (op == "decode-event") {
    // The bytes are built outside the run_loop functions, so collecting only those functions
    // leaves serialization out of the count.
    const std::string bytes = bench::tracking_event().SerializeAsString();
    result = ours ? run_loop_decode_ours<si::Event>(bytes, count)
                  : run_loop_decode_libprotobuf<bench::pb::Event>(bytes, count);
  } else if (op == "read-event" && ours) {
    const std::string bytes = bench::tracking_event().SerializeAsString();
    result = run_loop_read_event(bytes, count);
  } else if (op == "decode-devices") {
    const std::string bytes = bench::device_list().SerializeAsString();
    result = ours ? run_loop_decode_ours<si::DeviceListReply>(bytes, count)
                  : run_loop_decode_libprotobuf<bench::pb::DeviceListReply>(
                        bytes, count);
  } else if (op == "encode-zero") {
    // Both encoders write into the same 256-byte buffer, the same size the libprotobuf loop passes
    // to SerializeToArray.
    std::vector<uint8_t> buffer(256);
    result =
        ours ? run_loop_encode_ours(request, buffer.data(), count)
             : run_loop_encode_libprotobuf(request_pb, buffer.data(), count);
  } else {
    std::fprintf(stderr, "unknown operation %s\n", op.c_str());
    return 2;
  }
  // Printing the checksum uses every loop's result, and it lets runs of the two sides be checked
  // against each other.
  std::printf("%s %s: %d times (checksum %llu)\n", op.c_str(), argv[2], count,
              static_cast<unsigned long long>(result));
  return 0;
}
