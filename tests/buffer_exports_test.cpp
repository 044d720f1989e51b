#include <gtest/gtest.h>

#include "vorc/vorc.h"

TEST(BufferExports, ContractVersion) {
  EXPECT_EQ(ffi_vorc_contract_version(), 30u);
}
