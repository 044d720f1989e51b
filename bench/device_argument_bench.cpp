// The cost of a Device argument: decoding the 37-byte record and
// converting it to the domain Device, as every device command does once
// per call. Two views: the whole argument path (a buffer is made as the
// caller's binding would, taken over, decoded and released), and the
// decoding and conversion alone.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "vorc/boundary/arguments.h"
#include "vorc/boundary/value_codec.h"
#include "vorc/src/ffi_common/device_conversion.h"
#include "vorc/src/ffi_common/records.h"

namespace {

// uuid 01..06, Usb, capabilities 3, firmware 1.2.3, Bluetooth, connected,
// no product id, name "A".
constexpr uint8_t kDevice[37] = {
    0x00, 0x00, 0x00, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,  // uuid
    0x00, 0x00, 0x00, 0x01,                                      // transport
    0x03,                                                        // capabilities
    0x01, 0x00, 0x00, 0x00, 0x03,        // firmware_version: present, 3
    0x00, 0x01, 0x00, 0x02, 0x00, 0x03,  // 1, 2, 3
    0x00, 0x00, 0x00, 0x02,              // events_transport
    0x01,                                // events_connected
    0x00,                                // product_id
    0x00, 0x00, 0x00, 0x01, 0x41,        // name
};

void BM_DeviceArgument(benchmark::State& state) {
  for (auto _ : state) {
    vorc::ArgBuffer arg(vorc::copy_bytes(kDevice, sizeof kDevice));
    auto record = arg.lift<vorc::ffi_common::Device>("device");
    benchmark::DoNotOptimize(vorc::ffi_common::to_domain(record));
  }
}
BENCHMARK(BM_DeviceArgument);

void BM_DeviceDecodeAndConvert(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(kDevice);
    vorc::Reader r(kDevice, sizeof kDevice);
    auto record = vorc::Codec<vorc::ffi_common::Device>::read(r);
    benchmark::DoNotOptimize(vorc::ffi_common::to_domain(record));
  }
}
BENCHMARK(BM_DeviceDecodeAndConvert);

}  // namespace
