// The stdio host: one request a line, one answer a line, never ending on bad input.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "shell/app.h"
#include "shell/command_line.h"
#include "shell/hosts/stdio/request_id.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

// Feeds whole input texts to the stdio host and compares its answers line by line. Most tests go
// through test::run_stdio and split the result with lines(), so an answer's position shows which
// request it belongs to. The id scanner is tested directly through shell::request_id and then
// through the host, with lines that do not parse. The memory tests start the real binary behind a
// shell pipeline under a data limit, and the folder test runs the host with and without a grant on
// the command line.
std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

TEST(StdioHost, AnswersEveryLineAndSurvivesBadInput) {
  std::string input =
      R"({"id":1,"cmd":"greet","payload":{"name":"x"}})" "\n"
      "not json at all\n"
      R"({"id":2,"cmd":"Greet","payload":{"name":"x"}})" "\n"
      R"({"id":3,"cmd":"greet","payload":{}})" "\n"
      R"({"id":"four","cmd":5})" "\n"
      R"({"id":5,"cmd":"clipboard.read_image","payload":{}})" "\n"
      "\xff\xfe\n"
      R"({"id":6,"cmd":"greet","payload":{"name":"\u00e9\ud83d\ude00"}})" "\n"
      R"([[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[)" "\n"
      R"({"id":7,"cmd":"greet","payload":{"name":"y"}})" "\n";
  // Ten lines go in and ten answers must come out in the same order, so out[n] answers the line
  // with index n, the bad ones included.
  auto out = lines(test::run_stdio(input));
  ASSERT_EQ(out.size(), 10U);
  EXPECT_EQ(out[0], R"J({"id":1,"ok":"hello, x (vorlith M0 ready)"})J");
  // rfind(..., 0) can match at position 0 alone, so this is a prefix test; the rest of the message
  // is left open.
  EXPECT_EQ(out[1].rfind(R"({"id":null,"err":"malformed request: )", 0), 0U) << out[1];
  // Command names match by case: Greet is unknown while greet is served.
  EXPECT_EQ(out[2], R"({"id":2,"err":"Command Greet not found"})");
  EXPECT_EQ(out[3],
            R"({"id":3,"err":"invalid args `name` for command `greet`: command greet missing required key name"})");
  // The line is valid JSON, but cmd is a number, so the request is refused; its string id still
  // comes back, quotes included.
  EXPECT_EQ(out[4].rfind(R"({"id":"four","err":"malformed request)", 0), 0U) << out[4];
  EXPECT_EQ(out[5], R"({"id":5,"err":"clipboard.read_image not allowed"})");
  EXPECT_EQ(out[6].rfind(R"({"id":null,"err":"malformed request)", 0), 0U) << out[6];
  EXPECT_EQ(out[7], "{\"id\":6,\"ok\":\"hello, \xc3\xa9\xf0\x9f\x98\x80 (vorlith M0 ready)\"}");
  // Deep nesting must end in an ordinary error and not in a stack overflow. The line opens with an
  // array, so there is no id to give back.
  EXPECT_EQ(out[8].rfind(R"({"id":null,"err":"malformed request: recursion limit exceeded"})", 0), 0U) << out[8];
  EXPECT_EQ(out[9], R"J({"id":7,"ok":"hello, y (vorlith M0 ready)"})J");
}

TEST(StdioHost, GrantedPluginCommands) {
  std::string input =
      R"({"id":1,"cmd":"clipboard.write_text","payload":{"text":"abc"}})" "\n";
  auto first = lines(test::run_stdio(input));
  ASSERT_EQ(first.size(), 1U);
  EXPECT_EQ(first[0], R"({"id":1,"ok":null})");
  auto os = lines(test::run_stdio(R"({"id":1,"cmd":"os.platform","payload":{}})" "\n"
                                  R"({"id":2,"cmd":"os.hostname","payload":{}})" "\n"));
  ASSERT_EQ(os.size(), 2U);
  EXPECT_EQ(os[0], R"({"id":1,"ok":"linux"})");
  // Grants are made per command: os.platform was answered just before, while os.hostname is
  // refused.
  EXPECT_EQ(os[1], R"({"id":2,"err":"os.hostname not allowed"})");
}

TEST(StdioHost, TheIdIsReadWhereTheRestOfTheLineIsNot) {
  struct Case {
    std::string line;
    // The value exactly as it is spelled in the line, quotes and escapes included, or nullopt when
    // there is no usable id.
    std::optional<std::string> id;
  } cases[] = {
      {R"({"id":1,"cmd":"greet"})", "1"},
      {R"( { "id" : 1.50e+2 , "cmd":"greet"})", "1.50e+2"},
      {R"({"id":"a\u00e9\"b","cmd":"greet"})", R"("a\u00e9\"b")"},
      {R"({"id":"\ud800"})", R"("\ud800")"},        // a lone surrogate, given back as sent
      {R"({"id":1e400,"cmd":"greet"})", "1e400"},
      {R"({"id":18446744073709551616})", "18446744073709551616"},
      {"{\"id\":3,\"cmd\":\"greet\",\"payload\":{\"name\":\"\xff\"}}", "3"},
      {R"({"id":4,"cmd":"greet","payload":{"name":"\ud800"}})", "4"},
      {R"({"id":5,"cmd":"greet","payload":{"n":1e400}})", "5"},
      {R"({"id":6,"cmd":"greet","payload":)", "6"},  // cut short
      {R"({"cmd":"greet","payload":{"id":99,"s":"}\"]{"},"x":[1,[2,{"id":98}]],"id":7})", "7"},
      {R"({"\u0069d":8})", "8"},
      {R"({"id":9,"id":10})", "9"},
      {R"({"id":null,"cmd":"greet"})", std::nullopt},
      {R"({"id":{"n":1}})", std::nullopt},
      {R"({"id":true})", std::nullopt},
      {R"({"id":01})", std::nullopt},
      {R"({"id":1.})", std::nullopt},
      {"{\"id\":\"\xff\"}", std::nullopt},            // not UTF-8: no answer could carry it
      {"{\"id\":\"a\nb\"}", std::nullopt},
      {R"({"id":"\x"})", std::nullopt},
      {R"({"id":"open)", std::nullopt},
      {R"({"cmd":"greet"})", std::nullopt},
      {R"({"cmd" "greet","id":1})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = shell::request_id(c.line);
    // The result is copied into an optional string so that both sides have one type and nullopt
    // can be compared directly.
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.id) << c.line;
  }
}

TEST(StdioHost, AnswersLinesItCannotParseWithTheirIdAsSent) {
  std::string input =
      "{\"id\":11,\"cmd\":\"greet\",\"payload\":{\"name\":\"\xff\"}}\n"
      R"({"id":"k\u00e9y","cmd":"greet","payload":{"name":"\ud800"}})" "\n"
      R"({"id":1e400,"cmd":"greet","payload":{"name":"x"}})" "\n"
      R"({"id":12.0,"cmd":"greet","payload":{"name":"x"}})" "\n"
      R"({"id":13,"cmd":"greet","payload":{"name":"x"},"pad":[)" "\n";
  auto out = lines(test::run_stdio(input));
  ASSERT_EQ(out.size(), 5U);
  EXPECT_TRUE(out[0].starts_with(R"({"id":11,"err":"malformed request: )")) << out[0];
  EXPECT_TRUE(out[1].starts_with(R"({"id":"k\u00e9y","err":"malformed request: )")) << out[1];
  // 1e400 is too large for a double, so the line is refused, yet the id is echoed as the text that
  // was sent.
  EXPECT_TRUE(out[2].starts_with(R"({"id":1e400,"err":"malformed request: )")) << out[2];
  // This line does parse, and its id still keeps the spelling 12.0 instead of becoming 12.
  EXPECT_EQ(out[3], R"J({"id":12.0,"ok":"hello, x (vorlith M0 ready)"})J");
  EXPECT_TRUE(out[4].starts_with(R"({"id":13,"err":"malformed request: )")) << out[4];
}

// The host under a data limit, fed by a shell pipeline so that the test holds none of the text.
[[maybe_unused]] std::string run_limited(const std::string& producer, std::size_t data_bytes) {
  // The braces join the producer's commands into one pipe. The limit applies to the host alone,
  // since prlimit starts only that side, and the echo adds the exit status of the pipeline's last
  // command as one more line.
  std::string cmd = "{ " + producer + "; } | prlimit --data=" + std::to_string(data_bytes) + " -- " +
                    TELVANE_BINARY + " --ipc-stdio 2>/dev/null; echo \"status=$?\"";
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

TEST(StdioHost, HugeLinesAreAnsweredAndTheHostGoesOn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer reserves more memory than the limit allows";
#else
  // This short request follows each huge line; its answer shows that the host found the next line
  // start and kept working.
  const std::string greet = R"(printf '%s\n' '{"id":2,"cmd":"greet","payload":{"name":"x"}}')";
  // 40 MB of nulls: a tree of about 800 MB before the reader had a budget.
  auto budget = lines(run_limited(R"(printf '{"id":1,"cmd":"greet","payload":{"name":['; )"
                                  R"(yes null, | head -c 40000000 | tr -d '\n'; printf 'null]}}\n'; )" + greet,
                                  std::size_t{400} << 20));
  // Two answers and the status line.
  ASSERT_EQ(budget.size(), 3U);
  // The refusal comes from the reader's own budget and not from a failed allocation, which the
  // second case answers with `out of memory`.
  EXPECT_EQ(budget[0], R"({"id":1,"err":"malformed request: memory budget of the reader exceeded"})");
  EXPECT_EQ(budget[1], R"J({"id":2,"ok":"hello, x (vorlith M0 ready)"})J");
  EXPECT_EQ(budget[2], "status=0");
  // A line longer than the memory the host may take: its id from its start, then the next line.
  auto cut = lines(run_limited(R"(printf '{"id":"big","cmd":"greet","payload":{"name":"'; )"
                               R"(head -c 150000000 /dev/zero | tr '\0' a; printf '"}}\n'; )" + greet,
                               std::size_t{200} << 20));
  ASSERT_EQ(cut.size(), 3U);
  // The id stands ahead of the 150 MB string, so it can be given back although the line as a whole
  // fails.
  EXPECT_EQ(cut[0], R"({"id":"big","err":"out of memory"})");
  EXPECT_EQ(cut[1], R"J({"id":2,"ok":"hello, x (vorlith M0 ready)"})J");
  EXPECT_EQ(cut[2], "status=0");
#endif
}

// Scripts and tests of the stdio host name the folders its file commands may read; the
// window never takes the switch, so only a user's pick opens a folder to the page.
TEST(StdioHost, FoldersGrantedOnTheCommandLineOnly) {
  // mkdtemp writes the final name over the X's, so this has to be a writable array, and dir may be
  // copied from it only after the call.
  char tmpl[] = "/tmp/telvane-grant-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::ofstream(dir + "/a.txt") << "abc";
  const std::string input = R"({"id":1,"cmd":"file_list_dir","payload":{"args":{"path":")" + dir + R"("}}})" "\n";
  // Both runs send the same request with the same data folder and differ only in --grant-folder.
  // The listed folder is the parent of the data folder, so access to the latter does not cover it.
  auto refused = lines(test::run_stdio(input, nullptr, {"--data-dir=" + dir + "/data"}));
  ASSERT_EQ(refused.size(), 1U);
  EXPECT_EQ(refused[0], R"({"id":1,"err":"forbidden path: )" + dir + R"("})");
  auto granted = lines(test::run_stdio(input, nullptr, {"--data-dir=" + dir + "/data", "--grant-folder=" + dir}));
  ASSERT_EQ(granted.size(), 1U);
  EXPECT_EQ(granted[0].rfind(R"({"id":1,"ok":{"dirName":")", 0), 0U) << granted[0];
  EXPECT_NE(granted[0].find(R"("relPath":"a.txt")"), std::string::npos) << granted[0];

  // The file-system plugin does not cut a path at a NUL byte either.
  std::filesystem::create_directories(dir + "/data");
  // Its text differs from the a.txt one level up, so the answer shows which folder a relative path
  // starts from.
  std::ofstream(dir + "/data/a.txt") << "in the data folder";
  auto read = [&](const std::string& path_json) {
    return test::run_stdio(R"({"id":1,"cmd":"fs.read_text_file","payload":{"path":)" + path_json + "}}\n", nullptr,
                           {"--data-dir=" + dir + "/data"});
  };
  EXPECT_EQ(read(R"("a.txt")"), R"({"id":1,"ok":"in the data folder"})" "\n");
  // Cut at the NUL, the path would be a.txt and the file's text would come back as in the line
  // above.
  EXPECT_EQ(read(R"("a.txt\u0000.jpg")"), R"({"id":1,"err":"forbidden path: contains a NUL byte"})" "\n");
  std::filesystem::remove_all(dir);

  std::vector<std::string> window = {"telvane", "--grant-folder=/"};
  // argv is rebuilt on each call, because emplace_back below may move the strings and leave older
  // c_str() pointers dangling.
  auto parsed_grants = [&] {
    std::vector<const char*> argv;
    for (auto& a : window) argv.push_back(a.c_str());
    return shell::parse_command_line(static_cast<int>(argv.size()), argv.data(), "1").options.grant_folders;
  };
  EXPECT_TRUE(parsed_grants().empty());
  // The switch that allows the grant comes after it, so the order of the two on the command line
  // does not matter.
  window.emplace_back("--ipc-stdio");
  EXPECT_EQ(parsed_grants(), std::vector<std::string>{"/"});
}

}  // namespace
}  // namespace tv
