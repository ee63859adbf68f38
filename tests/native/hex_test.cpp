// Hexadecimal text: lower-case out, either case in, nothing but exact digits accepted.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "src/base/hex.h"

namespace tv {
namespace {

// Checks hex::encode and hex::decode against fixed texts; the size of decode's output array sets
// how many digits the text must have.
TEST(Hex, EncodesLowerCaseAndReadsBothCases) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0f, 0xa5, 0xff, 0x10};
  EXPECT_EQ(hex::encode(bytes), "000fa5ff10");
  EXPECT_EQ(hex::encode({}), "");
  for (const char* text : {"000fa5ff10", "000FA5FF10", "000fA5Ff10"}) {
    std::array<std::uint8_t, 5> out{};
    ASSERT_TRUE(hex::decode(text, out)) << text;
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), bytes) << text;
  }
  std::array<std::uint8_t, 0> none{};
  EXPECT_TRUE(hex::decode("", none));
}

TEST(Hex, RefusesAnythingButExactDigits) {
  // Five bytes need ten digits: the first text has nine, the second twelve, and the rest have ten
  // characters with one that is no digit. The explicit length keeps the trailing NUL in the
  // string.
  const std::string cases[] = {"00fa5ff10",  "000fa5ff1000", "000fa5ff1g", "000fa5 f10",
                               "0x0fa5ff10", std::string("000fa5ff1\0", 10), "000fa5ff:0"};
  for (const std::string& text : cases) {
    std::array<std::uint8_t, 5> out{};
    EXPECT_FALSE(hex::decode(text, out)) << text;
  }
}

}  // namespace
}  // namespace tv
