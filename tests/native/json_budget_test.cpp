// The JSON reader's memory budget: a text whose tree would need more than its size plus
// the slack is refused early, what real payloads need still fits, and texts read out of a
// call's arguments share the call's budget.
#include <gtest/gtest.h>

#include <string>

#include "src/json.h"
#include "tests/native/e2e_fixture.h"

namespace tv {
namespace {

std::string repeated(std::string_view head, std::string_view item, std::size_t bytes, std::string_view tail) {
  std::string s(head);
  s.reserve(bytes + item.size() + tail.size());
  while (s.size() < bytes) {
    if (s.size() > head.size()) s += ',';
    s += item;
  }
  return s + std::string(tail);
}

std::string parse_error(const std::string& text) {
  std::string error;
  auto doc = json::parse(text, &error);
  return doc ? std::string("parsed") : error;
}

TEST(JsonBudget, TreesFarLargerThanTheirTextAreRefused) {
  const std::string refused(json::kBudgetText);
  const std::size_t mb = std::size_t{1} << 20;
  struct Case {
    std::string name;
    std::string text;
  } cases[] = {
      {"nulls", repeated("[", "null", 10 * mb, "]")},
      {"records", repeated("[", R"({"a":1})", 4 * mb, "]")},
      {"nested", repeated("[", "[[[]]]", 4 * mb, "]")},
      {"keys", repeated("{", R"("k":0)", 4 * mb, "}")},
      {"numbers", repeated(R"({"args":{"data":[)", "1000", 4 * mb, "]}}")},
      {"strings", repeated("[", R"("\n")", 4 * mb, "]")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.text), refused) << c.name;
  // The same shapes, small, are read as before.
  EXPECT_EQ(parse_error(repeated("[", "null", 1000, "]")), "parsed");
  EXPECT_EQ(parse_error(repeated("[", R"({"a":1})", 1000, "]")), "parsed");
}

TEST(JsonBudget, LargePayloadsOfTheCommandsStillFit) {
  const std::size_t mb = std::size_t{1} << 20;
  // A frame as base64 (no copy), a text of nothing but escapes, and chunk bytes as numbers.
  std::string frame(16 * mb, 'A');
  // 17 MiB once unescaped: a copy grown by doubling would pass through 48 MiB.
  std::string escaped;
  for (std::size_t n = 0; n < 17 * mb; ++n) escaped += "\\n";
  std::string bytes = repeated("[", "255", 6 * mb, "]");
  for (const std::string& text : {R"({"args":{"sessionId":"s","wireB64":")" + frame + "\"}}",
                                  R"({"args":{"sessionId":"s","text":")" + escaped + "\"}}",
                                  R"({"args":{"id":"1","idx":0,"data":)" + bytes + "}}"}) {
    std::string error;
    auto doc = json::parse(text, &error);
    ASSERT_TRUE(doc) << error;
    EXPECT_LE(json::budget_for(text.size()) - doc->budget_left(), text.size() + 4096);
  }
}

TEST(JsonBudget, ACallBudgetIsSharedByTheParsesMadeWithinIt) {
  const std::string text = repeated("[", R"("\t")", 64 * 1024, "]");
  ASSERT_EQ(parse_error(text), "parsed");
  {
    json::CallBudget call(text.size());
    EXPECT_EQ(parse_error(text), json::kBudgetText);
  }
  {
    json::CallBudget call(json::budget_for(0));
    // Each parse takes what its tree keeps; the budget runs out after some of them.
    int parsed = 0;
    while (parsed < 1000 && parse_error(text) == "parsed") ++parsed;
    EXPECT_GT(parsed, 0);
    EXPECT_LT(parsed, 1000);
    EXPECT_EQ(parse_error(text), json::kBudgetText);
  }
  EXPECT_EQ(json::CallBudget::current(), nullptr);
  EXPECT_EQ(parse_error(text), "parsed");
}

class JsonBudgetCommands : public test::E2eFixture {};

TEST_F(JsonBudgetCommands, AnInputEventSharesTheBudgetOfItsCall) {
  // An event whose own text would fit its own budget but not what the call has left:
  // its copy, unescaped from the payload, has already taken about its size.
  std::string numbers = repeated("", "1000", 200'000, "");
  std::string event = R"({"s":")" + std::string(std::size_t{4} << 20, 'a') + R"(","n":[)" + numbers + "]}";
  {
    json::Document own;
    ASSERT_FALSE(json::parse_view_into(own, event));
  }
  std::string id = keyed("r");
  std::string err = error("e2e_encrypt_input", args(id, {{"eventJson", json::quote(event)}}));
  EXPECT_TRUE(err.starts_with("crypto: " + std::string(json::kBudgetText) + " at line 1 column ")) << err.substr(0, 200);
  // A normal event in the next call has a budget of its own again.
  EXPECT_TRUE(call("e2e_encrypt_input", args(id, {{"eventJson", json::quote(R"({"MouseMove":{"x":1,"y":2}})")}})).ok);
}

}  // namespace
}  // namespace tv
