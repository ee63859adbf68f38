// The file commands reach only what the user picked and the application's own
// folders; links, "..", NUL bytes and swaps after the check lead nowhere else.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <tuple>
#include <utility>
#include <thread>

#include "apps/shared/src/file_xfer.h"
#include "shell/app.h"
#include "shell/plugins.h"
#include "src/path_scope.h"
#include "tests/native/file_fixture.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Sends file commands and plugin calls at paths inside and outside the allowed folders and
// compares the exact answers. Each test has two temporary folders: dir, which the scope covers,
// and out, which it does not until a grant or new application folders say so. The scope lives in
// stores.paths, shared by the commands and the file-system plugin, so a grant made in a test
// changes what later calls in it may reach. A refusal reads "forbidden path"; a send that passes
// the scope fails later, at the sealing, and that other error is the sign of success.
class FileScopeTest : public test::FileFixture {
 protected:
  fs::path out;  // a folder outside every scope

  void SetUp() override {
    FileFixture::SetUp();
    // mkdtemp writes the final name over the X's in this buffer, so it has to be writable and is
    // copied to out only after the call.
    std::string tmpl = (fs::temp_directory_path() / "telvane-outside-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    out = tmpl;
    std::ofstream(out / "secret.txt") << "secret";
    std::ofstream(out / "other.txt") << "other";
  }
  void TearDown() override {
    // remove_all deletes links themselves and not their targets, so links from here into dir do
    // not reach over.
    fs::remove_all(out);
    FileFixture::TearDown();
  }
  // The text is not normalised: a trailing slash or ".." in rel reaches the command as written,
  // which several tests depend on.
  std::string o(const std::string& rel) const { return (out / rel).string(); }

  Reply send_begin(const std::string& path) {
    // The path goes through test::q because some tests put a NUL byte into it.
    return call("file_send_begin", R"({"args":{"sessionId":"s","path":)" + test::q(path) + "}}");
  }
  Reply list_dir(const std::string& path) { return call("file_list_dir", R"({"args":{"path":)" + test::q(path) + "}}"); }
  Reply list_received(const std::string& path) {
    // This command takes inboxDir at the top level; the others wrap their fields in args.
    return call("list_received_files", R"({"inboxDir":)" + test::q(path) + "}");
  }
  // The name and the count are fixed, so only the id and the two folders decide the answer.
  Reply receive_begin(const std::string& id, const std::string& temp, const std::string& inbox) {
    return call("file_receive_begin", R"({"args":{"id":)" + test::q(id) + R"(,"name":"n","totalChunks":1,"tempDir":)" +
                                          test::q(temp) + R"(,"inboxDir":)" + test::q(inbox) + "}}");
  }
  // The sealing fails (there is no session "s"): a begin that got past the scope and the
  // file checks says so.
  static bool reached_sealing(const Reply& r) { return r.json == test::q("encrypt: session not found: s"); }
  // The answer repeats the path as the caller wrote it, not where it resolved to, so the target of
  // a link is not given away.
  static std::string forbidden(const std::string& path) { return test::q("forbidden path: " + path); }
};

TEST(PathScopeResolve, LinksAndDotsAreResolvedAMissingTailIsKept) {
  char tmpl[] = "/tmp/telvane-resolve-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // The wanted results are built on this text, so /tmp must not be a link itself.
  const std::string root = tmpl;
  fs::create_directories(root + "/a/b");
  fs::create_symlink(root + "/a/b", root + "/link");
  // Links are followed as far as the path exists and the rest is appended: "/link/new/deeper"
  // becomes "/a/b/new/deeper" below root. A ".." after a missing folder has nothing to be resolved
  // against and gives nullopt, as do relative, empty and NUL-bearing paths. The length 8 keeps the
  // NUL and the "b" behind it in the string.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {root + "/a/./b/", root + "/a/b"},
      {root + "/a/b/../b", root + "/a/b"},
      {root + "/link/new/deeper", root + "/a/b/new/deeper"},
      {root + "//a//b", root + "/a/b"},
      {root + "/missing/../a", std::nullopt},  // ".." after a folder that does not exist
      {"relative/path", std::nullopt},
      {"", std::nullopt},
      {std::string("/tmp/a\0b", 8), std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(resolve_path(in), want) << in;
  fs::remove_all(root);

  EXPECT_TRUE(path_within("/a/b", "/a"));
  EXPECT_TRUE(path_within("/a", "/a"));
  // Whole components are compared, so a shared prefix of letters is not enough.
  EXPECT_FALSE(path_within("/ab", "/a"));
  EXPECT_TRUE(path_within("/x", "/"));
  // An empty folder contains nothing; it must not act like "/".
  EXPECT_FALSE(path_within("/a", ""));
}

TEST_F(FileScopeTest, OutsideThePicksAndTheAppFoldersEverythingIsRefused) {
  write_file("mine.txt", "mine");
  fs::create_symlink(o("secret.txt"), p("to-secret"));
  fs::create_symlink(out, p("to-outside"));
  const std::string escapes[] = {
      o("secret.txt"),
      p("../" + out.filename().string() + "/secret.txt"),
      p("to-secret"),
      p("to-outside/secret.txt"),
      o("does-not-exist"),  // outside, so not even whether it exists is told
      "/etc/shadow",
      "mine.txt",  // relative
  };
  // These are mostly file paths, yet the folder command also answers "forbidden": the scope is
  // judged before the kind of the entry or its existence.
  for (const auto& path : escapes) {
    EXPECT_EQ(send_begin(path).json, forbidden(path)) << path;
    EXPECT_EQ(list_received(path).json, forbidden(path)) << path;
  }
  // The root holds the data folder, but being above an allowed folder gives no access.
  for (const auto& path : {out.string(), p("to-outside"), std::string("/")}) {
    EXPECT_EQ(list_dir(path).json, forbidden(path)) << path;
  }
  // Without these two a scope that refused everything would pass the test.
  EXPECT_TRUE(reached_sealing(send_begin(p("mine.txt"))));
  EXPECT_TRUE(list_dir(dir.string()).ok);
}

TEST_F(FileScopeTest, APickedFileAloneOrAPickedFolderWithWhatIsBelowIt) {
  // The second argument tells a folder pick from a file pick. A file pick covers that one path,
  // neither its neighbour nor its folder.
  stores.paths->grant({o("secret.txt")}, false);
  EXPECT_TRUE(reached_sealing(send_begin(o("secret.txt"))));
  EXPECT_EQ(send_begin(o("other.txt")).json, forbidden(o("other.txt")));
  EXPECT_EQ(list_dir(out.string()).json, forbidden(out.string()));

  fs::create_directories(out / "pick" / "sub");
  std::ofstream(out / "pick" / "sub" / "deep.txt") << "deep";
  fs::create_symlink(o("other.txt"), out / "pick" / "leads-out");
  // Picked with a trailing slash and asked for without one below: both must mean the same folder.
  stores.paths->grant({o("pick/")}, true);
  auto listing = list_dir(o("pick"));
  ASSERT_TRUE(listing.ok) << listing.json;
  EXPECT_NE(listing.json.find(R"("relPath":"sub/deep.txt")"), std::string::npos) << listing.json;
  EXPECT_TRUE(reached_sealing(send_begin(o("pick/sub/deep.txt"))));
  // Both paths start inside the pick and resolve to other.txt beside it. The resolved path
  // decides, not the written one.
  EXPECT_EQ(send_begin(o("pick/leads-out")).json, forbidden(o("pick/leads-out")));
  EXPECT_EQ(send_begin(o("pick/sub/../../other.txt")).json, forbidden(o("pick/sub/../../other.txt")));
  EXPECT_EQ(list_received(o("pick")).json.front(), '[');
  // A pick is for reading: received files never go there.
  EXPECT_EQ(receive_begin("1", o("pick/t"), o("pick/i")).json, forbidden(o("pick/t")));
}

// The file is checked again when it is opened for every chunk: a link swapped in after
// the begin is not followed out of the scope.
TEST_F(FileScopeTest, ALinkSwappedInAfterTheBeginIsNotFollowed) {
  write_file("swap.txt", "mine");
  // The file is registered although the sealing fails, so the chunk request further down finds it.
  ASSERT_TRUE(reached_sealing(send_begin(p("swap.txt"))));
  // The failed begin returned no id, so it is worked out from the name and the four bytes of
  // "mine".
  const std::string id = std::to_string(file_xfer::stable_file_id("swap.txt", 4));
  fs::remove(p("swap.txt"));
  fs::create_symlink(o("secret.txt"), p("swap.txt"));
  EXPECT_EQ(call("file_send_chunk", R"({"args":{"sessionId":"s","id":)" + test::q(id) + R"(,"idx":0}})").json,
            forbidden(p("swap.txt")));
}

// Opening never waits for a writer: a FIFO answers at once and is refused, at the begin
// and when one takes a registered file's place.
TEST_F(FileScopeTest, AFifoIsRefusedWithoutBlocking) {
  ASSERT_EQ(::mkfifo(p("pipe").c_str(), 0600), 0);
  std::atomic<bool> finished{false};
  // Releases a reader stuck on the FIFO, so that a fault fails the test instead of hanging it.
  std::thread release([&] {
    while (!finished) {
      // A non-blocking open for writing fails while nobody reads the FIFO, so the loop tries again
      // every 20 ms. Once a reader is waiting it succeeds, and that lets the reader go on.
      int fd = ::open(p("pipe").c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto begin = send_begin(p("pipe"));
  // An empty file is enough: it counts as one chunk, so index 0 is in range and the request gets
  // as far as opening the file.
  write_file("was-a-file", "");
  ASSERT_TRUE(reached_sealing(send_begin(p("was-a-file"))));
  const std::string id = std::to_string(file_xfer::stable_file_id("was-a-file", 0));
  fs::remove(p("was-a-file"));
  ASSERT_EQ(::mkfifo(p("was-a-file").c_str(), 0600), 0);
  auto chunk = call("file_send_chunk", R"({"args":{"sessionId":"s","id":)" + test::q(id) + R"(,"idx":0}})");
  // Has to come before the join, or the loop would not end.
  finished = true;
  release.join();
  EXPECT_EQ(begin.json, test::q("io: not a regular file: " + p("pipe")));
  EXPECT_EQ(chunk.json, test::q("io: not a regular file: " + p("was-a-file")));
  fs::create_directories(p("folder"));
  EXPECT_EQ(send_begin(p("folder")).json, test::q("io: not a regular file: " + p("folder")));
}

TEST_F(FileScopeTest, ANulByteInAnyPathIsRefusedBeforeTheDiskIsTouched) {
  write_file("a.txt", "a");
  const std::string nul = test::q("path contains a NUL byte");
  // A C call would stop at the NUL and open a.txt, which exists and is in scope, while the full
  // text ends in ".jpg".
  const std::string cut = p("a.txt") + std::string(1, '\0') + ".jpg";
  EXPECT_EQ(send_begin(cut).json, nul);
  EXPECT_EQ(list_dir(dir.string() + std::string(1, '\0') + "/x").json, nul);
  EXPECT_EQ(list_received(dir.string() + std::string(1, '\0') + "/x").json, nul);
  const std::string folder_cut = p("cut") + std::string(1, '\0') + "x";
  EXPECT_EQ(receive_begin("1", folder_cut, p("inbox")).json, nul);
  // Only the inbox is bad here, and still the temp folder must not appear: both paths are checked
  // before either folder is made.
  EXPECT_EQ(receive_begin("1", p("temp"), folder_cut).json, nul);
  EXPECT_FALSE(fs::exists(p("cut")));
  EXPECT_FALSE(fs::exists(p("temp")));
  EXPECT_TRUE(stores.file_receive->lock().value()->files.empty());
}

TEST_F(FileScopeTest, ReceivedFilesGoOnlyIntoTheDataFolderAndTheInbox) {
  EXPECT_EQ(receive_begin("1", o("T"), p("I")).json, forbidden(o("T")));
  // The temp folder is allowed this time and the inbox is not; p("T") must not be left behind, as
  // checked below.
  EXPECT_EQ(receive_begin("1", p("T"), o("I")).json, forbidden(o("I")));
  fs::create_symlink(out, p("to-outside"));
  EXPECT_EQ(receive_begin("1", p("to-outside/T"), p("I")).json, forbidden(p("to-outside/T")));
  EXPECT_FALSE(fs::exists(o("T")));
  EXPECT_FALSE(fs::exists(p("T")));

  // The inbox in the download folder; the screenshot folder is for reading only.
  stores.paths->set_app_folders({dir.string(), o("Downloads/Telvane-Inbox"), o("shots")});
  EXPECT_EQ(receive_begin("2", p("T"), o("Downloads/Telvane-Inbox")).json, "true");
  // Its parent did not exist either, so the begin creates the whole chain.
  EXPECT_TRUE(fs::is_directory(o("Downloads/Telvane-Inbox")));
  // Allowing the inbox does not allow the folder above it.
  EXPECT_EQ(receive_begin("3", p("T"), o("Downloads")).json, forbidden(o("Downloads")));
  EXPECT_EQ(receive_begin("3", p("T"), o("shots")).json, forbidden(o("shots")));
  fs::create_directories(o("shots"));
  std::ofstream(o("shots/s.png")) << "png";
  EXPECT_TRUE(reached_sealing(send_begin(o("shots/s.png"))));

  // A link planted where the part file goes is not written through.
  fs::create_symlink(o("secret.txt"), p("T/4.part"));
  // T exists since transfer 2 and is in scope, so this is not "forbidden": creating the part file
  // fails because something already stands at its name.
  EXPECT_TRUE(receive_begin("4", p("T"), p("I")).json.starts_with("\"io: create " + p("T/4.part")));
  EXPECT_EQ(read_file(o("secret.txt")), "secret");
}

// The web view's profile lies inside the data folder; no pick and no link opens it.
TEST_F(FileScopeTest, TheWebViewProfileIsOutOfReachWhateverWasPicked) {
  stores.paths->set_profile(p("webview"));
  write_file("webview/Default/Cookies", "cookies");
  write_file("mine.txt", "mine");
  fs::create_symlink(p("webview"), o("to-profile"));
  // Both folders and then the very file inside the profile are granted, so the refusals below show
  // that the profile outranks a pick.
  stores.paths->grant({dir.string(), out.string()}, true);
  stores.paths->grant({p("webview/Default/Cookies")}, false);
  // The third path lies in a granted folder by its text and reaches the profile through a link;
  // the last one does not exist and is refused all the same.
  for (const auto& path : {p("webview/Default/Cookies"), p("webview/Default/../Default/Cookies"),
                           o("to-profile/Default/Cookies"), p("webview/Default/new")}) {
    EXPECT_EQ(send_begin(path).json, forbidden(path)) << path;
  }
  for (const auto& path : {p("webview"), p("webview/Default"), o("to-profile")}) {
    EXPECT_EQ(list_dir(path).json, forbidden(path)) << path;
    EXPECT_EQ(list_received(path).json, forbidden(path)) << path;
    // The profile lies in the data folder, where receiving is otherwise allowed, so it has to be
    // ruled out for writing too, as temp folder and as inbox.
    EXPECT_EQ(receive_begin("1", path, p("I")).json, forbidden(path)) << path;
    EXPECT_EQ(receive_begin("1", p("T"), path).json, forbidden(path)) << path;
  }
  // A listing of the data folder leaves the profile out; the rest stays reachable.
  auto listing = list_dir(dir.string());
  ASSERT_TRUE(listing.ok) << listing.json;
  EXPECT_NE(listing.json.find(R"("relPath":"mine.txt")"), std::string::npos) << listing.json;
  // Not even the folder's own name may show in the listing.
  EXPECT_EQ(listing.json.find("webview"), std::string::npos) << listing.json;
  EXPECT_TRUE(reached_sealing(send_begin(p("mine.txt"))));
  EXPECT_EQ(read_file(p("webview/Default/Cookies")), "cookies");
}

class FakeDialogs final : public shell::HostBackend {
 public:
  // What the next open dialog returns; nullopt means the user cancelled, which is not an error.
  std::optional<std::vector<std::string>> answer;
  std::expected<void, std::string> clipboard_write_text(const std::string&) override { return {}; }
  std::expected<std::string, std::string> clipboard_read_text() override { return std::string(); }
  std::expected<void, std::string> dialog_message(const std::string&, const std::string&) override { return {}; }
  // The flags are ignored, so the directory flag in a recorded pick can only come from the plugin.
  std::expected<std::optional<std::vector<std::string>>, std::string> dialog_open(bool, bool) override { return answer; }
  std::expected<std::optional<std::string>, std::string> dialog_save(const std::string&) override {
    return std::optional<std::string>{};
  }
};

TEST(DialogPicks, TheOpenDialogReportsWhatTheUserChoseBeforeThePageHearsIt) {
  std::vector<std::pair<std::vector<std::string>, bool>> picks;
  auto dialog = std::make_shared<shell::DialogPlugin>(
      [&](const std::vector<std::string>& paths, bool directory) { picks.emplace_back(paths, directory); });
  shell::AppContext context;
  context.grants.entries.push_back({"dialog.open", {{"*", true}}});
  shell::App app{context, {dialog}, {}, {}};
  FakeDialogs backend;
  app.set_backend(&backend);
  // The reply comes through a callback; drain() runs the pending work, so the answer is there when
  // the lambda returns.
  auto open = [&](const std::string& payload) {
    std::optional<Reply> answer;
    app.invoke("main", false, "dialog.open", test::payload(payload), [&](Reply r) {
      // A cancelled dialog may leave picks empty. A choice must already be recorded when its reply
      // runs, or the page could use the path before it is granted.
      EXPECT_FALSE(picks.empty() && backend.answer) << "the pick is recorded before the answer";
      answer = std::move(r);
    });
    app.runtime().drain();
    return answer.value_or(Reply::failure("no answer"));
  };
  backend.answer = std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"};
  EXPECT_EQ(open(R"({"multiple":true})").json, R"(["/home/u/a.txt","/home/u/b.txt"])");
  backend.answer = std::vector<std::string>{"/home/u/photos"};
  EXPECT_TRUE(open(R"({"directory":true})").ok);
  backend.answer.reset();
  EXPECT_EQ(open("{}").json, "null");
  // Three dialogs, two picks: the cancelled one records nothing.
  ASSERT_EQ(picks.size(), 2U);
  EXPECT_EQ(picks[0], (std::pair{std::vector<std::string>{"/home/u/a.txt", "/home/u/b.txt"}, false}));
  EXPECT_EQ(picks[1], (std::pair{std::vector<std::string>{"/home/u/photos"}, true}));
  // backend is declared after app and destroyed before it, so app must let go of the pointer here.
  app.set_backend(nullptr);
}

// The file-system plugin's scope is the data folder; a file the user picked is read too,
// that file alone and only for reading, and what was opened must be the picked file.
TEST_F(FileScopeTest, TheFileSystemPluginReadsAPickedFileAndNothingElse) {
  std::ofstream(o("picture.png")) << "png";
  // Exists only so that "x/../picture.png" resolves; ".." after a missing folder would be refused.
  fs::create_directory(o("x"));
  std::function<void()> after_check;  // runs once, between the path's check and the open
  auto dialog = std::make_shared<shell::DialogPlugin>(
      [this](const std::vector<std::string>& paths, bool directory) { stores.paths->grant(paths, directory); });
  auto files = std::make_shared<shell::FsPlugin>([&](const std::string& path) {
    // The verdict is taken first and the swap runs before it is returned, so the plugin goes on to
    // open a path that has changed since the check. The exchange empties after_check first, which
    // makes the swap happen once.
    bool picked = stores.paths->check(path, PathScope::Use::PickedFile).has_value();
    if (auto swap = std::exchange(after_check, {})) swap();
    return picked;
  });
  shell::AppContext context;
  // Every command used here is granted, so a refusal below comes from the path and not from the
  // command.
  for (auto c : {"dialog.open", "fs.read_file", "fs.read_text_file", "fs.size", "fs.exists", "fs.read_dir",
                 "fs.write_file", "fs.remove"}) {
    context.grants.entries.push_back({c, {{"*", true}}});
  }
  context.grants.fs_allow = {"$APPDATA", "$APPDATA/*"};
  shell::App app{context, {dialog, files}, {}, {}};
  FakeDialogs backend;
  app.set_backend(&backend);
  // extra is pasted in behind the path, so it has to begin with a comma.
  auto invoke = [&](const std::string& cmd, const std::string& path, const std::string& extra = "") {
    std::optional<Reply> answer;
    app.invoke("main", false, cmd, test::payload(R"({"path":)" + test::q(path) + extra + "}"),
               [&](Reply r) { answer = std::move(r); });
    app.runtime().drain();
    return answer.value_or(Reply::failure("no answer")).json;
  };
  const std::string picture = o("picture.png");
  EXPECT_EQ(invoke("fs.read_file", picture), forbidden(picture)) << "before the pick";

  backend.answer = std::vector<std::string>{picture};
  EXPECT_EQ(invoke("dialog.open", "", R"(,"directory":false)"), "[" + test::q(picture) + "]");
  // The base64 of "png"; read_file answers in base64, read_text_file with the text itself.
  EXPECT_EQ(invoke("fs.read_file", picture), test::q("cG5n"));
  EXPECT_EQ(invoke("fs.read_text_file", picture), test::q("png"));
  EXPECT_EQ(invoke("fs.size", picture), "3");
  EXPECT_EQ(invoke("fs.read_file", o("x/../picture.png")), test::q("cG5n"));
  // The pick opens the read commands and size for that one file. Even fs.exists on the picked file
  // is refused, as are its folder, its neighbour, writing and removing.
  for (const auto& [cmd, path, extra] : std::initializer_list<std::tuple<std::string, std::string, std::string>>{
           {"fs.read_file", o("secret.txt"), ""},
           {"fs.read_dir", out.string(), ""},
           {"fs.exists", picture, ""},
           {"fs.write_file", picture, R"(,"contents":"AA==")"},
           {"fs.remove", picture, ""},
       }) {
    EXPECT_EQ(invoke(cmd, path, extra), forbidden(path)) << cmd << " " << path;
  }
  EXPECT_EQ(read_file(picture), "png");

  // A link put in the picture's place, before the check or between it and the open, leads nowhere.
  fs::rename(picture, o("kept.png"));
  fs::create_symlink(o("secret.txt"), picture);
  EXPECT_EQ(invoke("fs.read_file", picture), forbidden(picture));
  // The real picture goes back, so the next check passes and only the swap after it can cause the
  // refusal.
  fs::remove(picture);
  fs::rename(o("kept.png"), picture);
  after_check = [&] {
    fs::rename(picture, o("kept.png"));
    fs::create_symlink(o("secret.txt"), picture);
  };
  // The check saw the real picture and the open met a link, so the refusal comes from the opening.
  EXPECT_EQ(invoke("fs.read_file", picture), forbidden(picture));
  // A FIFO in its place is refused at once, not waited on.
  fs::remove(picture);
  ASSERT_EQ(::mkfifo(picture.c_str(), 0600), 0);
  EXPECT_EQ(invoke("fs.read_file", picture), forbidden(picture));
  app.set_backend(nullptr);
}

}  // namespace
}  // namespace tv
