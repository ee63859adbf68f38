// Done's move into the inbox: synced before it gets its name, run on the runtime without
// the store's lock so that other calls are answered meanwhile, and cancel while it runs.
#include <atomic>
#include <future>
#include <set>

#include "shell/runtime.h"
#include "tests/native/file_receive_fixture.h"

namespace tv {
namespace {

class FileMoveTest : public test::FileReceiveFixture {
 protected:
  shell::Runtime runtime{2};
  Dispatcher async{env, all_commands(), [this](std::function<void()> task) { runtime.spawn(std::move(task)); }};

  // The next move stops until `release` is set, after telling `entered`.
  std::promise<void> entered, release;
  void block_next_move() {
    auto released = release.get_future().share();
    auto once = std::make_shared<std::atomic<bool>>(false);
    disk.in_move = [this, released, once] {
      if (once->exchange(true)) return;
      entered.set_value();
      released.wait();
    };
  }

  // Dispatches done as the hosts do; the answer comes through the future.
  std::future<Reply> done_async(const std::string& id) {
    auto answer = std::make_shared<std::promise<Reply>>();
    auto got = answer->get_future();
    Resolver resolver = [answer](Reply r) { answer->set_value(std::move(r)); };
    EXPECT_TRUE(async.dispatch("file_receive_done", test::payload(R"({"args":{"id":)" + test::q(id) + "}}"), resolver));
    return got;
  }

  void TearDown() override {
    runtime.drain();
    FileReceiveFixture::TearDown();
  }
};

// The part file's data is synced before the rename gives it its name in the inbox; across
// file systems the copy is synced under a hidden name and renamed, and only then the part
// file goes.
TEST_F(FileMoveTest, ThePartFileIsSyncedBeforeItGetsItsName) {
  struct Case {
    bool cross_device;
    std::vector<std::string> events;
  } cases[] = {
      {false, {"sync " + part(1), "move " + part(1)}},
      {true, {"sync " + part(2), "move " + part(2), "sync <hidden>", "move <hidden>", "remove " + part(2)}},
  };
  std::size_t seen = 0;
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const std::string sid = std::to_string(++id);
    disk.exdev_from = c.cross_device ? temp() : "";
    ASSERT_TRUE(begin(sid, "f" + sid + ".bin", 1).ok);
    ASSERT_TRUE(chunk(sid, 0, "data").ok);
    ASSERT_EQ(by_id("file_receive_done", sid).json, test::q(inbox() + "/f" + sid + ".bin"));
    auto events = disk.events();
    std::vector<std::string> got(events.begin() + static_cast<std::ptrdiff_t>(seen), events.end());
    seen = events.size();
    for (auto& e : got) {
      const std::string hidden_dir = inbox() + "/.telvane-";
      if (const auto at = e.find(hidden_dir); at != std::string::npos && e.ends_with(".tmp")) e = e.substr(0, at) + "<hidden>";
    }
    EXPECT_EQ(got, c.events);
  }
}

// A move that does not end (a slow copy of a large file) leaves the caller's thread and the
// store free: chunks of another transfer, a begin, a second done and missing are answered
// while it runs, and the done answers when the move ends.
TEST_F(FileMoveTest, ABlockedMoveHoldsNeitherTheCallerNorTheStore) {
  ASSERT_TRUE(begin("1", "big.bin", 1).ok);
  ASSERT_TRUE(chunk("1", 0, "whole").ok);
  ASSERT_TRUE(begin("2", "other.bin", 2).ok);
  block_next_move();
  auto done = done_async("1");
  entered.get_future().wait();

  EXPECT_EQ(chunk("2", 1, "b").json, "1");
  EXPECT_EQ(chunk("2", 0, "a").json, "2");
  EXPECT_EQ(begin("1", "big.bin", 1).json, test::q("already saving: 1"));
  EXPECT_EQ(by_id("file_receive_done", "1").json, test::q("already saving: 1"));
  EXPECT_TRUE(by_id("file_receive_missing", "1").json.starts_with(R"({"id":"1","missing":[],)"));
  EXPECT_EQ(call("greet", R"({"name":"x"})").ok, true);
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  release.set_value();
  Reply r = done.get();
  EXPECT_EQ(r.json, test::q(inbox() + "/big.bin"));
  EXPECT_EQ(read_file(inbox() + "/big.bin"), "whole");
  EXPECT_EQ(by_id("file_receive_done", "2").json, test::q(inbox() + "/other.bin"));
  EXPECT_EQ(read_file(inbox() + "/other.bin"), "ab");
  EXPECT_EQ(begin("1", "big.bin", 1).json, "true");  // the id is free once the move ended
}

// Cancel while the move runs: the move decides. Saved, the file stays in the inbox; failed,
// the part file goes instead of waiting for another try.
TEST_F(FileMoveTest, CancelDuringTheMove) {
  struct Case {
    int move_error;
    bool saved;
  } cases[] = {{0, true}, {EIO, false}};
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    const std::string sid = std::to_string(++id);
    entered = {};
    release = {};
    block_next_move();
    disk.move_error = c.move_error;
    ASSERT_TRUE(begin(sid, "c" + sid + ".bin", 1).ok);
    ASSERT_TRUE(chunk(sid, 0, "bytes").ok);
    auto done = done_async(sid);
    entered.get_future().wait();
    EXPECT_EQ(by_id("file_receive_cancel", sid).json, "true");
    EXPECT_EQ(begin(sid, "again.bin", 1).json, test::q("already saving: " + sid));
    release.set_value();
    Reply r = done.get();
    EXPECT_EQ(r.ok, c.saved) << r.json;
    EXPECT_EQ(std::filesystem::exists(inbox() + "/c" + sid + ".bin"), c.saved);
    EXPECT_FALSE(std::filesystem::exists(part(id)));
    EXPECT_EQ(by_id("file_receive_missing", sid).json, test::q("file not registered: " + sid));
  }
}

// Images from the peer's clipboard go into the inbox under free names, within the free space
// that received files leave, never outside the folders the page may use.
TEST_F(FileMoveTest, ClipboardImagesGetFreeNamesAndTheLimitsOfReceivedFiles) {
  auto save = [&](const std::string& name, std::string_view data, const std::string& folder) {
    return call("clipboard_save_image", R"({"args":{"inboxDir":)" + test::q(folder) + R"(,"name":)" + test::q(name) +
                                            R"(,"dataB64":)" + test::q(base64::encode(data)) + "}}");
  };
  const std::pair<std::string, std::string> cases[] = {
      {"remote_clip_1.png", "remote_clip_1.png"},
      {"remote_clip_1.png", "remote_clip_1 (1).png"},  // two within one millisecond
      {"remote_clip_1.png", "remote_clip_1 (2).png"},
      {"../x\u202Egnp.exe", ".._x_gnp.exe"},
  };
  int k = 0;
  for (const auto& [name, stored] : cases) {
    const std::string data = "image " + std::to_string(++k);
    auto r = save(name, data, inbox());
    EXPECT_EQ(r.json, R"({"path":)" + test::q(inbox() + "/" + stored) + R"(,"name":)" + test::q(stored) + "}");
    EXPECT_EQ(read_file(inbox() + "/" + stored), data);
  }
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(inbox())) names.insert(e.path().filename());
  EXPECT_EQ(names.size(), std::size(cases));  // no temporary file stays

  disk.free = free_space_margin(disk.total) + 1000;
  ASSERT_EQ(begin_sized("7", "under_way.bin", 1, 600).json, "true");  // 600 reserved
  EXPECT_TRUE(save("fits.png", std::string(400, 'i'), inbox()).ok);
  EXPECT_EQ(save("big.png", std::string(401, 'i'), inbox()).json.find("limit: not enough free space"), 1U);
  EXPECT_FALSE(std::filesystem::exists(inbox() + "/big.png"));
  EXPECT_EQ(save("x.png", "x", "/etc").json, test::q("forbidden path: /etc"));
  EXPECT_EQ(call("clipboard_save_image", R"({"args":{"inboxDir":)" + test::q(inbox()) +
                                             R"(,"name":"a.png","dataB64":"%%"}})").json,
            test::q("record build: bad base64 data"));
}

}  // namespace
}  // namespace tv
