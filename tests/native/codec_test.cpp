// Base64 as the command boundary reads it, JSON numbers and strings, result floats.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "src/base/base64.h"
#include "src/base/json.h"
#include "src/base/record.h"

namespace tv {
namespace {

// Checks base64, JSON numbers and strings, and the text of floats against expected results written
// out by hand. Most tests walk a table of cases or a list of inputs and name the failing one in
// the message. decode_error folds a decode into one string, either "ok:" and the bytes or the
// error's text, so that a single table can hold both outcomes.
std::string decode_error(std::string_view text) {
  std::vector<std::uint8_t> out;
  base64::DecodeError e{};
  if (base64::decode(text, out, &e)) return "ok:" + std::string(out.begin(), out.end());
  return base64::to_string(e);
}

TEST(Base64, StrictDecoding) {
  // A foreign symbol is reported ahead of a bad length: "QUJD\n" has five characters but names
  // symbol 10. In "QR==" the two symbols carry 12 bits for one byte, so the last four must be
  // zero; R is index 17, binary 010001, and is refused. "QUJ=" fails the same way on the last two
  // bits of J, index 9.
  struct Case {
    const char* in;
    const char* expect;
  } cases[] = {
      {"", "ok:"},
      {"QQ==", "ok:A"},
      {"QUI=", "ok:AB"},
      {"QUJD", "ok:ABC"},
      {"QUJDRA==", "ok:ABCD"},
      {"QUJDRA==\n", "Invalid symbol 10, offset 8."},
      {"QUJD\n", "Invalid symbol 10, offset 4."},
      {"QUJDRA", "Invalid padding"},
      {"QUI", "Invalid padding"},
      {"QQ=", "Invalid padding"},
      {"Q", "Invalid input length: 1"},
      {"QUJDR", "Invalid input length: 5"},
      {"QR==", "Invalid last symbol 82, offset 1."},
      {"QUJ=", "Invalid last symbol 74, offset 2."},
      {"Pz8-", "Invalid symbol 45, offset 3."},
      {"Pz8_Pz8/", "Invalid symbol 95, offset 3."},
      {"QQ==QUJD", "Invalid symbol 61, offset 2."},
      {"QU JD", "Invalid symbol 32, offset 2."},
      {"=QUJ", "Invalid symbol 61, offset 0."},
      {"Q===", "Invalid symbol 61, offset 1."},
      {"QQ=A", "Invalid symbol 61, offset 2."},
      {"QUJD====", "Invalid symbol 61, offset 4."},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.in), c.expect) << "input: " << c.in;
}

TEST(Base64, RoundTripsEveryLengthAndByte) {
  std::vector<std::uint8_t> data;
  for (int n = 0; n < 300; ++n) {
    std::string enc = base64::encode(data);
    // The integer division rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 symbols,
    // and none give 0.
    EXPECT_EQ(enc.size(), (data.size() + 2) / 3 * 4);
    std::vector<std::uint8_t> back;
    ASSERT_TRUE(base64::decode(enc, back, nullptr)) << n;
    EXPECT_EQ(back, data);
    // Each pass adds one byte, so pass n encodes n bytes. 151 is odd, so the first 256 bytes are
    // all different.
    data.push_back(static_cast<std::uint8_t>(n * 151 + 7));
  }
  // These bytes give indexes 62, 63 and 60, which covers the two symbols that are neither letters
  // nor digits.
  EXPECT_EQ(base64::encode(std::string_view("\xfb\xff")), "+/8=");
}

TEST(Json, NumbersKeepTheirKind) {
  // Returns a copy of the root, because the document ends with the lambda.
  auto num = [](const char* text) {
    auto doc = json::parse(text);
    EXPECT_TRUE(doc) << text;
    return doc->root();
  };
  EXPECT_EQ(num("18446744073709551615").u, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(num("18446744073709551615").num, json::NumKind::Unsigned);
  // One more than the largest 64-bit value becomes a float; it neither wraps nor fails.
  EXPECT_EQ(num("18446744073709551616").num, json::NumKind::Float);
  EXPECT_EQ(num("-9223372036854775808").i, std::numeric_limits<std::int64_t>::min());
  // The minus sign alone makes a zero signed, and an exponent makes a float even of a whole number
  // such as 100.
  EXPECT_EQ(num("-0").num, json::NumKind::Signed);
  EXPECT_EQ(num("1e2").num, json::NumKind::Float);
  for (const char* bad : {"01", "1.", ".5", "-", "1e", "+1", "1e999", "NaN", "[1,]", "{\"a\":1,}", "\"\\x\"",
                          "\"\\ud800\"", "\"a\nb\"", "\"\xc3\"", "\"\xed\xa0\x80\"", "tru", "[1] 2"}) {
    EXPECT_FALSE(json::parse(bad)) << bad;
  }
}

TEST(Json, StringsPointIntoTheTextUnlessEscaped) {
  std::string text = R"({"plain":"abcdefghijklmnopqrstuvwxyz","esc":"a\"b\\c\u00e9\ud83d\ude00\n"})";
  auto doc = json::parse(text);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->root().find("plain")->str, "abcdefghijklmnopqrstuvwxyz");
  EXPECT_EQ(doc->root().find("esc")->str, "a\"b\\c\xc3\xa9\xf0\x9f\x98\x80\n");
  json::Writer w;
  json::write_value(w, doc->root());
  EXPECT_EQ(w.take(), "{\"plain\":\"abcdefghijklmnopqrstuvwxyz\",\"esc\":\"a\\\"b\\\\c\xc3\xa9\xf0\x9f\x98\x80\\n\"}");
  EXPECT_EQ(json::quote(std::string("\x01\x1f", 2)), "\"\\u0001\\u001f\"");
}

// What the writer writes is UTF-8 whatever it is given (a file name, a text from the system):
// each run that is not UTF-8 becomes one U+FFFD, on both sides of the 16-byte blocks.
TEST(Json, TextThatIsNotUtf8IsWrittenAsReplacementCharacters) {
  const std::string pad(20, 'a');
  // "a\xff" and "b" are separate literals because b is a hex digit and would be read as part of
  // the escape. A cut sequence is one run, but in the encoded surrogate A0 may not follow ED, so
  // each of the three bytes is replaced by itself.
  const struct {
    std::string in, out;
  } cases[] = {
      {"a\xff" "b", "a\xEF\xBF\xBD" "b"},
      {"\xE6\x96", "\xEF\xBF\xBD"},                                  // a sequence cut short: one replacement
      {"\xE6\x96\x87\xC3\xA9\xF0\x9F\x98\x80", "\xE6\x96\x87\xC3\xA9\xF0\x9F\x98\x80"},  // valid runs stay
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},      // an encoded surrogate
      {"\xC0\xAF\"", "\xEF\xBF\xBD\xEF\xBF\xBD\\\""},                // an overlong form, then a quote
      {pad + "\xE6\x96\x87\xFE" + pad + "\x80", pad + "\xE6\x96\x87\xEF\xBF\xBD" + pad + "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::quote(c.in), "\"" + c.out + "\"") << c.in;
}

TEST(Json, ShortestFloats) {
  // Whole values keep ".0", so they read back as floats. The table pins where exponents begin:
  // 1e15 is written out and 1e16 is not, 0.00001 is and 1e-7 is not. It also holds the smallest
  // and largest positive doubles.
  struct Case {
    double v;
    const char* text;
  } cases[] = {{1.0, "1.0"},       {0.1, "0.1"},     {-2.5, "-2.5"},      {1e21, "1e21"},
               {1e16, "1e16"},     {1e15, "1000000000000000.0"},          {123456.789, "123456.789"},
               {0.00001, "0.00001"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"},  {0.0, "0.0"},
               {5e-324, "5e-324"}, {1.7976931348623157e308, "1.7976931348623157e308"}};
  for (const auto& c : cases) EXPECT_EQ(json::format_double(c.v), c.text);
  // JSON has no spelling for NaN, and the parser above refuses one.
  EXPECT_EQ(json::format_double(std::nan("")), "null");
}

}  // namespace
}  // namespace tv
