// The clipboard commands: async on the runtime, through the shell's clipboard plugin.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <new>
#include <stdexcept>

#include "shell/plugins.h"
#include "src/dispatch.h"
#include "src/lib.h"
#include "tests/native/harness.h"

namespace tv {
namespace {

// A clipboard that can be told to fail.
class FakeBackend final : public shell::HostBackend {
 public:
  // Held through each clipboard call, so calls from different runtime threads cannot interleave on
  // the text.
  std::mutex mu;
  // Without a value until the first write, which a read reports as the error "no text". An empty
  // string is a value and is returned as one.
  std::optional<std::string> text;
  // Empty means the call succeeds; other text is returned as that call's error.
  std::string write_error, read_error;
  bool read_throws = false, open_throws = false;  // as an allocation or a library may

  std::expected<void, std::string> clipboard_write_text(const std::string& t) override {
    std::lock_guard g(mu);
    // Checked before the assignment, so a refused write leaves the earlier text in place.
    if (!write_error.empty()) return std::unexpected(write_error);
    text = t;
    return {};
  }
  std::expected<std::string, std::string> clipboard_read_text() override {
    std::lock_guard g(mu);
    // The guard releases the mutex while the exception unwinds, so the next call does not block.
    if (read_throws) throw std::bad_alloc();
    if (!read_error.empty()) return std::unexpected(read_error);
    if (!text) return std::unexpected(std::string("no text"));
    return *text;
  }
  std::expected<void, std::string> dialog_message(const std::string&, const std::string&) override { return {}; }
  std::expected<std::optional<std::vector<std::string>>, std::string> dialog_open(bool, bool) override {
    if (open_throws) throw std::runtime_error("no display");
    // A success that holds no list of paths, which is different from an error.
    return std::optional<std::vector<std::string>>{};
  }
  std::expected<std::optional<std::string>, std::string> dialog_save(const std::string&) override {
    return std::optional<std::string>{};
  }
};

// Each test gets its own shell, plugin and dispatcher. A command goes from the dispatcher to a
// task on the app's runtime, then through env.clipboard to the plugin, which reaches the backend
// by way of the app it is attached to.
class ClipboardCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    app.set_backend(&backend);
    plugin->attach(&app);
    env.clipboard = plugin.get();
  }
  // Members are destroyed in reverse order, so the dispatcher and the backend go before the app.
  // Tasks still on the runtime have to end here, while both exist.
  void TearDown() override { app.runtime().drain(); }

  // Dispatches like the shell does and waits for the answer from the runtime.
  Reply call(std::string_view name, const std::string& payload) {
    std::promise<Reply> answer;
    // The resolver refers to a promise on this stack frame, so the function must not return before
    // the answer is in. A second answer would make set_value throw.
    Resolver resolver = [&answer](Reply r) { answer.set_value(std::move(r)); };
    EXPECT_TRUE(dispatcher.dispatch(name, test::payload(payload), resolver));
    return answer.get_future().get();
  }

  // Declaration order matters: env is made from stores, and the dispatcher from env, so each must
  // be constructed before its user.
  Stores stores;
  Env env = stores.env();
  shell::App app{shell::AppContext{}, {}, {}, {}};
  std::shared_ptr<shell::ClipboardPlugin> plugin = std::make_shared<shell::ClipboardPlugin>();
  FakeBackend backend;
  Dispatcher dispatcher{env, all_commands(), [this](std::function<void()> t) { app.runtime().spawn(std::move(t)); }};
};

TEST_F(ClipboardCommands, WriteThenRead) {
  // Nothing was written yet, so the backend answers with its "no text" error, which the command
  // turns into null.
  EXPECT_EQ(call("clipboard_read_text", "{}").json, "null");
  Reply w = call("clipboard_write_text", R"({"text":"héllo \"there\"\n"})");
  EXPECT_TRUE(w.ok);
  EXPECT_EQ(w.json, "null");
  EXPECT_EQ(call("clipboard_read_text", "{}").json, R"("héllo \"there\"\n")");
  // An empty clipboard reads as null.
  EXPECT_TRUE(call("clipboard_write_text", R"({"text":""})").ok);
  EXPECT_EQ(call("clipboard_read_text", "{}").json, "null");
}

TEST_F(ClipboardCommands, FailuresAndReading) {
  backend.write_error = "owner went away";
  Reply w = call("clipboard_write_text", R"({"text":"x"})");
  EXPECT_FALSE(w.ok);
  EXPECT_EQ(w.json, R"("clipboard write failed: owner went away")");
  // Reads and writes treat failure differently: a failed write reaches the page as an error with a
  // prefix, a failed read as a successful null.
  backend.read_error = "not text";
  Reply r = call("clipboard_read_text", "{}");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.json, "null");
  // write_error is still set, yet the answer names the missing key: arguments are checked before
  // the backend is asked.
  Reply missing = call("clipboard_write_text", "{}");
  EXPECT_EQ(missing.json,
            R"("invalid args `text` for command `clipboard_write_text`: command clipboard_write_text missing required key text")");
}

TEST_F(ClipboardCommands, WithoutAWindowTheClipboardIsUnavailable) {
  app.set_backend(nullptr);
  EXPECT_EQ(call("clipboard_write_text", R"({"text":"x"})").json, R"("clipboard write failed: clipboard unavailable")");
  EXPECT_EQ(call("clipboard_read_text", "{}").json, "null");
}

TEST_F(ClipboardCommands, ManyInFlightEachAnsweredOnce) {
  std::vector<std::future<Reply>> answers;
  // Sized once and not resized afterwards, because each resolver keeps a reference to its element.
  std::vector<std::promise<Reply>> promises(32);
  for (auto& p : promises) {
    answers.push_back(p.get_future());
    Resolver resolver = [&p](Reply r) { p.set_value(std::move(r)); };
    ASSERT_TRUE(dispatcher.dispatch("clipboard_write_text", test::payload(R"({"text":"t"})"), resolver));
  }
  for (auto& a : answers) EXPECT_EQ(a.get().json, "null");
}

// The page's calls of the shell's own plugins: each is answered once, whatever happens.
TEST(ShellPluginCalls, AreAnsweredEvenWhenTheOperationThrowsAndNeverGuessAMissingText) {
  auto clipboard = std::make_shared<shell::ClipboardPlugin>();
  shell::AppContext context;
  // The grants are filled in before the app is constructed from the context.
  for (auto c : {"clipboard.read_text", "clipboard.write_text", "dialog.open"}) {
    context.grants.entries.push_back({c, {{"*", true}}});
  }
  shell::App app{context, {clipboard, std::make_shared<shell::DialogPlugin>()}, {}, {}};
  clipboard->attach(&app);
  FakeBackend backend;
  backend.text = "kept";
  app.set_backend(&backend);
  // Replies are collected in a vector instead of a promise, so that a second one would be counted.
  // The resolver refers to locals, so the drain has to come before the return.
  auto invoke = [&](const std::string& cmd, const std::string& payload) {
    std::vector<Reply> answers;
    std::mutex mu;
    app.invoke("main", false, cmd, test::payload(payload), [&](Reply r) {
      std::lock_guard g(mu);
      answers.push_back(std::move(r));
    });
    app.runtime().drain();
    EXPECT_EQ(answers.size(), 1U) << cmd;
    // EXPECT_EQ does not stop the test, so the empty case needs its own result instead of front()
    // on an empty vector.
    return answers.empty() ? std::string("no answer") : answers.front().json;
  };
  EXPECT_EQ(invoke("clipboard.write_text", "{}"), R"("missing text")");
  EXPECT_EQ(invoke("clipboard.write_text", R"({"text":7})"), R"("missing text")");
  // The two refused writes above left the stored text as it was.
  EXPECT_EQ(invoke("clipboard.read_text", "{}"), R"("kept")");
  backend.read_throws = true;
  // bad_alloc gets a fixed text, while the runtime_error below is passed on with its message after
  // "internal error: ".
  EXPECT_EQ(invoke("clipboard.read_text", "{}"), R"("out of memory")");
  backend.open_throws = true;
  EXPECT_EQ(invoke("dialog.open", "{}"), R"("internal error: no display")");
  // The backend is declared after the app and so destroyed first; the app must not keep pointing
  // to it.
  app.set_backend(nullptr);
}

TEST(ClipboardHost, InMemoryClipboardOfTheStdioHost) {
  // One request per line, and the reply repeats its id. Reading an empty clipboard and a
  // successful write both answer null.
  std::string out = test::run_stdio(
      R"({"id":1,"cmd":"clipboard_read_text","payload":{}})" "\n");
  EXPECT_EQ(out, R"({"id":1,"ok":null})" "\n");
  out = test::run_stdio(R"({"id":1,"cmd":"clipboard_write_text","payload":{"text":"abc"}})" "\n");
  EXPECT_EQ(out, R"({"id":1,"ok":null})" "\n");
}

}  // namespace
}  // namespace tv
