// The message codec next to libprotobuf on the same bytes: decoding an
// event with a tracking sample and a list of 16 devices (each side into a
// message reused across iterations, libprotobuf without an arena), and
// encoding the ZeroRequest the library sends. Compare with repetitions and
// random interleaving:
//   vorc_bench --benchmark_filter='Codec' --benchmark_repetitions=10
//              --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/codec_messages.h"
#include "vorlin_hub_server_interface/src/message_decoder.h"
#include "vorlin_hub_server_interface/src/message_encoder.h"

namespace {

namespace si = vorlin::service_interface;

// Each function-local static is serialized once, on first use, so every benchmark and repetition
// decodes identical bytes and building the libprotobuf message stays outside the timed loops.
const std::string& event_bytes() {
  static const std::string bytes = bench::tracking_event().SerializeAsString();
  return bytes;
}
const std::string& device_list_bytes() {
  static const std::string bytes = bench::device_list().SerializeAsString();
  return bytes;
}

using Bytes = const std::string& (*)();

// `wire` picks which byte string to decode. The first decode that returns false stops the run and
// reports the failure text in place of a time.
template <typename Ours>
void BM_CodecDecodeOurs(benchmark::State& state, Bytes wire) {
  const std::string& bytes = wire();
  Ours message;
  si::DecodeFailure failure;
  for (auto _ : state) {
    if (!si::decode(bytes, message, failure)) {
      state.SkipWithError(failure.text().c_str());
      break;
    }
    // DoNotOptimize keeps the decoded message observable, so the compiler cannot drop the decode
    // as dead work.
    benchmark::DoNotOptimize(message);
  }
  // The byte count is iterations times the input length, so both sides report throughput over the
  // same bytes.
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * bytes.size()));
}

template <typename Pb>
void BM_CodecDecodeLibprotobuf(benchmark::State& state, Bytes wire) {
  const std::string& bytes = wire();
  Pb message;
  for (auto _ : state) {
    if (!message.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      state.SkipWithError("libprotobuf refused the bytes");
      break;
    }
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(
      static_cast<int64_t>(state.iterations() * bytes.size()));
}

// Size first, then write into a buffer of that size, as a call does.
void BM_CodecEncodeZeroRequestOurs(benchmark::State& state) {
  const si::ZeroRequest request = bench::zero_request();
  // encode is given no length, so these 256 bytes must hold the whole encoding. The buffer is
  // allocated once, outside the timed loop.
  std::vector<uint8_t> buffer(256);
  for (auto _ : state) {
    // The size is computed on every iteration even though encode does not take it. DoNotOptimize
    // on it keeps that cost inside the measurement.
    const size_t size = si::encoded_size(request);
    benchmark::DoNotOptimize(si::encode(request, buffer.data()));
    benchmark::DoNotOptimize(size);
    // ClobberMemory makes the stores into the buffer count as visible, so they cannot be elided.
    benchmark::ClobberMemory();
  }
}

void BM_CodecEncodeZeroRequestLibprotobuf(benchmark::State& state) {
  const bench::pb::ZeroRequest request = bench::zero_request_pb();
  std::vector<uint8_t> buffer(256);
  for (auto _ : state) {
    // libprotobuf is told the buffer's length and returns false if the message would not fit.
    // Keeping the result stops the call from being dropped.
    benchmark::DoNotOptimize(request.SerializeToArray(buffer.data(), 256));
    benchmark::ClobberMemory();
  }
}

// These wrappers bind a message type and a byte source into plain functions that BENCHMARK can
// register.
void BM_CodecDecodeTrackingEventOurs(benchmark::State& state) {
  BM_CodecDecodeOurs<si::Event>(state, event_bytes);
}
void BM_CodecDecodeTrackingEventLibprotobuf(benchmark::State& state) {
  BM_CodecDecodeLibprotobuf<bench::pb::Event>(state, event_bytes);
}
void BM_CodecDecodeDeviceListOurs(benchmark::State& state) {
  BM_CodecDecodeOurs<si::DeviceListReply>(state, device_list_bytes);
}
void BM_CodecDecodeDeviceListLibprotobuf(benchmark::State& state) {
  BM_CodecDecodeLibprotobuf<bench::pb::DeviceListReply>(state,
                                                        device_list_bytes);
}

// Each renamed pair shares a prefix and ends in /ours or /libprotobuf, so the two sides sort next
// to each other.
BENCHMARK(BM_CodecDecodeTrackingEventOurs)
    ->Name("BM_CodecDecodeTrackingEvent/ours");
BENCHMARK(BM_CodecDecodeTrackingEventLibprotobuf)
    ->Name("BM_CodecDecodeTrackingEvent/libprotobuf");
BENCHMARK(BM_CodecDecodeDeviceListOurs)
    ->Name("BM_CodecDecodeDeviceList16/ours");
BENCHMARK(BM_CodecDecodeDeviceListLibprotobuf)
    ->Name("BM_CodecDecodeDeviceList16/libprotobuf");
BENCHMARK(BM_CodecEncodeZeroRequestOurs)
    ->Name("BM_CodecEncodeZeroRequest/ours");
BENCHMARK(BM_CodecEncodeZeroRequestLibprotobuf)
    ->Name("BM_CodecEncodeZeroRequest/libprotobuf");

}  // namespace
