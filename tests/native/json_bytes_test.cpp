// Long arrays of byte values are kept packed; everything they are read as stays the same.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "src/base/json.h"
#include "src/base/json_bytes.h"
#include "src/base/record.h"

namespace tv {
namespace {

// Builds arrays of numbers as JSON text, parses them and checks that only long arrays of byte
// values are marked packed, while reads, rewrites and error messages stay those of ordinary
// arrays. array_text and random_bytes make the input, and parse_at parses it alone or as a member
// of an object. The parameterised tests run once for each kernel setting, chosen in SetUp.
struct Bytes3 {
  std::uint8_t a = 0, b = 0, c = 0;
  static constexpr std::string_view kName = "Bytes3";
  static auto fields() { return std::tuple{field("a", &Bytes3::a), field("b", &Bytes3::b), field("c", &Bytes3::c)}; }
};

std::string array_text(const std::vector<unsigned>& values, const std::string& sep = ",") {
  std::string out = "[";
  for (std::size_t k = 0; k < values.size(); ++k) {
    if (k) out += sep;
    out += std::to_string(values[k]);
  }
  return out + "]";
}

// The array as the whole text, and as a member of an object (where the block scan runs).
struct Parsed {
  // Owns the tree that array points into, so it has to be kept as long as array is used.
  std::shared_ptr<const json::Document> doc;
  const json::Value* array = nullptr;
};
// On a parse failure both members stay null and the reason goes to error when one is given.
Parsed parse_at(const std::string& array, bool nested, std::string* error = nullptr) {
  Parsed out;
  out.doc = json::parse(nested ? R"({"id":"7","data":)" + array + "}" : array, error);
  if (out.doc) out.array = nested ? out.doc->root().find("data") : &out.doc->root();
  return out;
}

// The seed is fixed and the standard defines mt19937's sequence, so a failing array can be
// produced again.
std::vector<unsigned> random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<unsigned> v(n);
  for (auto& x : v) x = rng() % 256;
  return v;
}

// Every case runs with the block kernel this machine picks and with the SSE2 one.
class JsonBytes : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { json::detail::TEST_use_baseline_kernel(GetParam()); }
  // The setting outlives the test object, so it is put back for the tests that follow.
  void TearDown() override { json::detail::TEST_use_baseline_kernel(false); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, JsonBytes, ::testing::Values(false, true));

TEST_P(JsonBytes, LongByteArraysArePackedAndReadTheSame) {
  for (std::size_t n : {255u, 256u, 257u, 1000u, 32768u}) {
    auto values = random_bytes(n, static_cast<unsigned>(n));
    for (const std::string sep : {",", ", ", " ,\n"}) {
      for (bool nested : {false, true}) {
      auto parsed = parse_at(array_text(values, sep), nested);
      ASSERT_TRUE(parsed.doc) << n;
      const json::Value& v = *parsed.array;
      EXPECT_EQ(v.packed, n >= json::Value::kPackedMin) << n;
      ASSERT_EQ(v.size(), n);
      std::vector<std::uint8_t> bytes;
      ASSERT_TRUE(read_json(v, bytes));
      // A wider element type must give the same numbers as the byte read, though the source may be
      // packed.
      std::vector<std::uint32_t> wide;
      ASSERT_TRUE(read_json(v, wide));
      for (std::size_t k = 0; k < n; ++k) {
        ASSERT_EQ(bytes[k], values[k]) << k;
        ASSERT_EQ(wide[k], values[k]) << k;
      }
      json::Writer w;
      json::write_value(w, v);
      // The writer puts no space after commas, so the result is compared with the plain form
      // whatever separator was parsed.
      EXPECT_EQ(w.take(), array_text(values));
      std::vector<std::string> texts;
      // The error has to name the first element as an integer, even where the array is stored
      // packed.
      EXPECT_EQ(read_json(v, texts).error(),
                "invalid type: integer `" + std::to_string(values[0]) + "`, expected a string");
      }
    }
  }
}

TEST_P(JsonBytes, AnythingElseTakesTheGeneralPath) {
  auto base = random_bytes(300, 7);
  // Valid arrays that are not all byte values: read as ordinary arrays, item for item.
  for (const std::string odd : {"256", "1000", "-1", "1.5", "1e2", "\"x\"", "null", "[1]", "0"}) {
    // The odd item goes first, in the middle and last, as one such item anywhere must keep the
    // array from being packed.
    for (std::size_t at : {0u, 150u, 299u}) {
      std::string with = "[";
      for (std::size_t k = 0; k < base.size(); ++k) {
        if (k) with += ',';
        with += k == at ? odd : std::to_string(base[k]);
      }
      with += "]";
      auto parsed = parse_at(with, true);
      ASSERT_TRUE(parsed.doc) << with;
      // 0 is the control: it is a byte value, so that array is still packed.
      EXPECT_EQ(parsed.array->packed, odd == "0") << odd;
      json::Writer w;
      json::write_value(w, *parsed.array);
      std::string want = with;
      // 1e2 is read as a floating-point number and written back as 100.0; the other texts come
      // back unchanged. The rest of the array has only digits and commas, so the search finds the
      // inserted item.
      if (odd == "1e2") want.replace(want.find("1e2"), 3, "100.0");
      EXPECT_EQ(w.take(), want) << odd;
    }
  }
  // Malformed texts fail with the same message as a short array with the same fault.
  for (const std::string bad : {"01", "1,,2", "1 2", "1,]", "2x", "-", "1."}) {
    std::string short_text = "[1," + bad + "]";
    std::string short_error;
    EXPECT_FALSE(parse_at(short_text, true, &short_error).doc) << bad;
    // at takes each value from 150 to 250, then jumps by 149 to 399, the last element.
    for (std::size_t at = 150; at < 400; at += (at < 250 ? 1 : 149)) {  // every block offset, and the end
      auto long_values = random_bytes(400, 3);
      std::string long_text = "[";
      for (std::size_t k = 0; k < long_values.size(); ++k) {
        if (k) long_text += ',';
        long_text += std::to_string(long_values[k]);
        if (k == at) long_text += "," + bad;
      }
      long_text += "]";
      std::string long_error;
      EXPECT_FALSE(parse_at(long_text, true, &long_error).doc) << bad;
      // Equal texts at every position also mean that the message carries no line or column.
      EXPECT_EQ(long_error, short_error) << bad << " at " << at;
    }
  }
  std::string unterminated = array_text(base);
  unterminated.pop_back();
  std::string error;
  EXPECT_FALSE(json::parse(unterminated, &error));
  EXPECT_EQ(error, "EOF while parsing a list");
}

TEST_P(JsonBytes, PackedArraysAsRecords) {
  auto doc = json::parse(array_text(random_bytes(300, 1)));
  ASSERT_TRUE(doc->root().packed);
  Bytes3 r;
  // The record has three fields for 300 elements, and the message gives the length of the whole
  // array.
  EXPECT_EQ(read_json(doc->root(), r).error(), "invalid length 300, expected fewer elements in array");
}

}  // namespace
}  // namespace tv
