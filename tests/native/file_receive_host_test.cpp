// The receive commands through the stdio host: the size bound at begin, a begin again
// that starts the transfer over, done answered from the runtime, clipboard images under
// free names, resume records of no transfer in flight, and the reset of a new page.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "src/base/json.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

// Answers by request id: done is answered from the runtime, so lines may come in any order.
std::map<std::string, std::string> by_request(const std::string& out) {
  std::map<std::string, std::string> answers;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) {
    auto doc = json::parse(l);
    if (!doc) continue;
    const json::Value* id = doc->root().find("id");
    if (!id) continue;
    answers[std::to_string(id->u)] = l;
  }
  return answers;
}

TEST(FileReceiveHost, BoundsBeginAgainFreeNamesAndReset) {
  char tmpl[] = "/tmp/telvane-rxhost-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string data = std::string(tmpl) + "/data";
  const std::string temp = data + "/Telvane-Temp", inbox = data + "/Telvane-Inbox";
  std::filesystem::create_directories(temp);
  { std::ofstream(temp + "/31.part") << "from an earlier run"; }
  auto begin = [&](int req, const std::string& id, std::uint64_t size, std::uint32_t total) {
    return R"({"id":)" + std::to_string(req) + R"(,"cmd":"file_receive_begin","payload":{"args":{"id":")" + id +
           R"(","name":"a.txt","totalChunks":)" + std::to_string(total) + R"(,"tempDir":)" + json::quote(temp) +
           R"(,"inboxDir":)" + json::quote(inbox) + R"(,"size":)" + std::to_string(size) + "}}}\n";
  };
  auto clip = [&](int req) {
    return R"({"id":)" + std::to_string(req) + R"(,"cmd":"clipboard_save_image","payload":{"args":{"inboxDir":)" +
           json::quote(inbox) + R"(,"name":"remote_clip_5.png","dataB64":"aW1n"}}})" "\n";
  };
  const std::string input =
      begin(1, "7", 999999999999999, 1) + begin(2, "7", 3, 1) + begin(3, "7", 3, 1) +
      R"({"id":4,"cmd":"file_receive_chunk","payload":{"args":{"id":"7","idx":0,"data":[97,98,99]}}})" "\n"
      R"({"id":5,"cmd":"file_receive_done","payload":{"args":{"id":"7"}}})" "\n" +
      clip(6) + clip(7) +
      R"({"id":8,"cmd":"file_parse_resume","payload":{"args":{"recordB64":"BAAAAAAAAAAHAAAAAA=="}}})" "\n";
  auto answers = by_request(test::run_stdio(input, nullptr, {"--data-dir=" + data}));
  ASSERT_EQ(answers.size(), 8U);
  EXPECT_EQ(answers["1"], R"({"id":1,"err":"record build: size 999999999999999 does not fit 1 chunks"})");
  EXPECT_EQ(answers["2"], R"({"id":2,"ok":true})");
  EXPECT_EQ(answers["3"], R"({"id":3,"ok":true})");
  EXPECT_EQ(answers["4"], R"({"id":4,"ok":1})");
  EXPECT_EQ(answers["5"], R"({"id":5,"ok":)" + json::quote(inbox + "/a.txt") + "}");
  // Both saves run on the runtime, in either order: one name each.
  const std::set<std::string> saved = {answers["6"].substr(answers["6"].find(R"("ok")")),
                                       answers["7"].substr(answers["7"].find(R"("ok")"))};
  const std::set<std::string> want = {
      R"("ok":{"path":)" + json::quote(inbox + "/remote_clip_5.png") + R"(,"name":"remote_clip_5.png"}})",
      R"("ok":{"path":)" + json::quote(inbox + "/remote_clip_5 (1).png") + R"(,"name":"remote_clip_5 (1).png"}})"};
  EXPECT_EQ(saved, want);
  EXPECT_EQ(answers["8"], R"({"id":8,"err":"file not registered: 7"})");
  EXPECT_FALSE(std::filesystem::exists(temp + "/31.part"));

  // A new page drops what an earlier one began.
  answers = by_request(test::run_stdio(
      begin(1, "12", 3, 1) + begin(2, "13", 3, 1) + R"({"id":3,"cmd":"file_receive_reset","payload":{}})" "\n"
      R"({"id":4,"cmd":"file_receive_chunk","payload":{"args":{"id":"12","idx":0,"data":[97]}}})" "\n" +
      R"({"id":5,"cmd":"file_receive_reset","payload":{}})" "\n",
      nullptr, {"--data-dir=" + data}));
  EXPECT_EQ(answers["3"], R"({"id":3,"ok":2})");
  EXPECT_EQ(answers["4"], R"({"id":4,"err":"file not registered: 12"})");
  EXPECT_EQ(answers["5"], R"({"id":5,"ok":0})");
  EXPECT_FALSE(std::filesystem::exists(temp + "/12.part"));
  EXPECT_FALSE(std::filesystem::exists(temp + "/13.part"));
  std::filesystem::remove_all(tmpl);
}

}  // namespace
}  // namespace tv
