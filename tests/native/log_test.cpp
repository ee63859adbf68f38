// Diagnostics: texts from outside stay inside their field, and repeated lines are limited.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/base/log.h"
#include "src/base/log_limit.h"

namespace tv::log {
namespace {

// Checks that text() escapes what could break a log line, and that Limited passes a set number of
// lines per window and reports how many it held back. Captured collects the lines written, and the
// Limited tests supply their own clock, a local variable, so time moves only where a test adds to
// it.
TEST(LogText, OutsideTextCannotEndTheLineOrForgeAnother) {
  // The backslash is escaped too, as \x5c. Otherwise an input holding the four characters \x0a
  // would look the same as an escaped line break.
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"room-42", "room-42"},
      {"", ""},
      {"a b=c", "a b=c"},
      {"x\n[E2E] kex_derive_inherent done", "x\\x0a[E2E] kex_derive_inherent done"},
      {"cr\rtab\tnul" + std::string(1, '\0') + "del\x7f", "cr\\x0dtab\\x09nul\\x00del\\x7f"},
      {"back\\x0aslash", "back\\x5cx0aslash"},
      {"h\xC3\xA9llo \xE4\xB8\x96", "h\xC3\xA9llo \xE4\xB8\x96"},          // UTF-8 stays as it is
      {"c1\xC2\x85next", "c1\\xc2\\x85next"},                              // NEL
      {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls\\xe2\\x80\\xa8ps\\xe2\\x80\\xa9"},  // line and paragraph separators
      {"bad\xFF\xC3", "bad\\xff\\xc3"},                                    // not UTF-8, truncated sequence
      {"\xED\xA0\x80", "\\xed\\xa0\\x80"},                                 // an encoded surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(text(c.in), c.out) << c.in;
}

// The sink keeps a pointer to this object, so it must stay in place until the destructor resets
// the sink. It is declared before any Limited, whose destructor may still write a line.
struct Captured {
  std::vector<std::pair<Stream, std::string>> lines;
  Captured() {
    set_sink([this](Stream s, std::string_view l) { lines.emplace_back(s, std::string(l)); });
  }
  ~Captured() { reset_sink(); }
};

TEST(LogLimited, LetsABurstThroughPerWindowAndCountsTheRest) {
  Captured cap;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  Limited limited("[X] suppressed", 3, std::chrono::milliseconds(1000), [&] { return now; });
  for (int n = 0; n < 10; ++n) limited.write(Stream::Err, "line " + std::to_string(n));
  ASSERT_EQ(cap.lines.size(), 3U);
  EXPECT_EQ(cap.lines[2].second, "line 2");

  now += std::chrono::milliseconds(999);  // still the same window
  limited.write(Stream::Err, "line 10");
  EXPECT_EQ(cap.lines.size(), 3U);

  now += std::chrono::milliseconds(1);  // a new window: the count comes first, then the line
  limited.write(Stream::Err, "line 11");
  limited.write(Stream::Err, "line 12");
  const std::vector<std::pair<Stream, std::string>> tail(cap.lines.begin() + 3, cap.lines.end());
  const std::vector<std::pair<Stream, std::string>> want = {
      {Stream::Err, "[X] suppressed count=8"}, {Stream::Err, "line 11"}, {Stream::Err, "line 12"}};
  EXPECT_EQ(tail, want);

  // A quiet window lets the whole burst through again, with no count line.
  now += std::chrono::seconds(5);
  for (int n = 0; n < 3; ++n) limited.write(Stream::Out, "again");
  // Three lines from the first window, a count and two lines from the second, and now three more
  // make nine.
  EXPECT_EQ(cap.lines.size(), 9U);
  EXPECT_EQ(cap.lines.back(), std::make_pair(Stream::Out, std::string("again")));
}

TEST(LogLimited, WritesTheCountOfTheLastBurstWithoutALaterLine) {
  Captured cap;
  auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  auto counts = [&] {
    std::vector<std::string> out;
    for (const auto& [s, l] : cap.lines) {
      if (l.starts_with("[X] suppressed")) out.push_back(l);
    }
    return out;
  };
  {
    Limited limited("[X] suppressed", 3, std::chrono::milliseconds(1000), [&] { return now; });
    for (int n = 0; n < 10; ++n) limited.write(Stream::Err, "line");
    // settle() writes a count only once the window has ended, so nothing appears until the clock
    // has moved the full 1000 ms.
    limited.settle();
    EXPECT_TRUE(counts().empty()) << "the window is still open";
    now += std::chrono::milliseconds(1000);
    limited.settle();
    EXPECT_EQ(counts(), std::vector<std::string>{"[X] suppressed count=7"});
    EXPECT_EQ(cap.lines.back().first, Stream::Err);
    limited.settle();
    EXPECT_EQ(counts().size(), 1U) << "written once";

    for (int n = 0; n < 5; ++n) limited.write(Stream::Out, "more");
    // flush() does not wait for the window: three of the five lines passed, and the other two are
    // reported at once.
    limited.flush();
    EXPECT_EQ(counts().back(), "[X] suppressed count=2");
    EXPECT_EQ(cap.lines.back().first, Stream::Out) << "where the lines left out would have gone";
    // The clock has not moved and the flush did not renew the burst, so all four lines are held
    // back.
    for (int n = 0; n < 4; ++n) limited.write(Stream::Err, "last");
  }
  // The end of the limiter writes what its last burst left out.
  EXPECT_EQ(counts().back(), "[X] suppressed count=4");
  // One count each from settle(), flush() and the destructor: 7, 2 and 4.
  EXPECT_EQ(counts().size(), 3U);
}

}  // namespace
}  // namespace tv::log
