#include "vorc/boundary/value_codec.h"

#include <gtest/gtest.h>

#include "vorc/boundary/arguments.h"
#include "vorc/src/ffi_common/records.h"

namespace vorc {
namespace {

TEST(ValueCodec, DeviceWorkedExample) {
  ffi_common::Device d;
  d.uuid = {1, 2, 3, 4, 5, 6};
  d.transport = ffi_common::Transport::Usb;
  d.capabilities = 3;
  d.firmware_version = std::vector<uint16_t>{1, 2, 3};
  d.events_transport = ffi_common::EventsTransport::Bluetooth;
  d.events_connected = true;
  d.name = "A";
  ByteBuffer b = lower(d);
  ASSERT_EQ(b.len, 37u);
  ArgBuffer arg(b);
  EXPECT_EQ(arg.lift<ffi_common::Device>("device"), d);
}

}  // namespace
}  // namespace vorc
