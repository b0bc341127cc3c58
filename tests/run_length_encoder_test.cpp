// The run-length encoder of method 3 (and of methods 8 and 10's first
// stage): the forms it writes.
#include "encoders/run_length_encoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavo {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(RunLengthEncoder, Forms) {
  EXPECT_EQ(encode::EncodeRunLength(Bytes(5, 0x41)), (Bytes{0x41, 0x90, 0x05}));
  EXPECT_EQ(encode::EncodeRunLength(Bytes(2, 0x41)), (Bytes{0x41, 0x41}));
  EXPECT_EQ(encode::EncodeRunLength(Bytes{0x90, 0x90}), (Bytes{0x90, 0x00, 0x90, 0x00}));
  // 300: the literal and 254 more, then 45 more of the same run byte.
  EXPECT_EQ(encode::EncodeRunLength(Bytes(300, 0x00)), (Bytes{0x00, 0x90, 0xFF, 0x90, 0x2E}));
  EXPECT_EQ(encode::EncodeRunLength(Bytes(256, 0x00)), (Bytes{0x00, 0x90, 0xFF, 0x00}));
}

}  // namespace
}  // namespace tavo
