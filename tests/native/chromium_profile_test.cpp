// The web view's profile as the window host prepares it: preferences merged into
// Chromium's own file, and the switch that picks where its encryption key lives.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shell/hosts/chromium/browser_process.h"
#include "shell/hosts/chromium/keyring.h"
#include "shell/hosts/chromium/profile_prefs.h"
#include "scoped_env.h"

namespace tv::shell::chromium {
namespace {

// Checks how a browser profile is prepared: the JSON merge as a plain text-to-text function, the
// same merge applied to a real profile directory, and the choice of password store. kAppCookies is
// the preference list fed to both merge tests, and kException is the text that must turn up in
// their results. The directory test works under the temporary directory and deletes what it made.
// The key store tests read the browser's argument list and probe for a secret service under a
// changed environment.
const std::vector<Preference> kAppCookies = app_cookie_preferences("http://telvane.localhost");
// A fragment without outer braces, so it can be spliced into larger JSON and also searched for in
// a written file. The origin is passed in without a port and comes out with :80, the default for
// http.
constexpr std::string_view kException = R"("cookies":{"*,http://telvane.localhost:80":{"setting":1}})";

// Bytes are returned as stored. A file that cannot be opened gives an empty string, so a missing
// file fails the searches below instead of throwing.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(ProfilePreferences, MergeKeepsEverythingElseAndSetsTheException) {
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  } cases[] = {
      {"an empty profile", "",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*,http://telvane.localhost:80":{"setting":1}}}}}})"},
      {"other members, numbers and strings kept as they are",
       R"({"a":1.0,"b":[1,-2,"\u00e9"],"profile":{"name":"x","content_settings":{"pref_version":1}}})",
       R"({"a":1.0,"b":[1,-2,"é"],"profile":{"name":"x","content_settings":{"pref_version":1,"exceptions":{)" +
           std::string(kException) + "}}}}"},
      {"other sites' exceptions kept", R"({"profile":{"content_settings":{"exceptions":{"cookies":{"x,y":{"setting":2}}}}}})",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"x,y":{"setting":2},"*,http://telvane.localhost:80":{"setting":1}}}}}})"},
      {"a blocking value for the app origin replaced",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*,http://telvane.localhost:80":{"setting":2,"m":"1"}}}}}})",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*,http://telvane.localhost:80":{"setting":1}}}}}})"},
      {"a member in the way that is not an object", R"({"profile":{"content_settings":7}})",
       R"({"profile":{"content_settings":{"exceptions":{"cookies":{"*,http://telvane.localhost:80":{"setting":1}}}}}})"},
  };
  for (const auto& c : cases) {
    auto merged = merge_preferences(c.before, kAppCookies);
    ASSERT_TRUE(merged) << c.name << ": " << merged.error();
    EXPECT_EQ(*merged, c.after) << c.name;
    // Merging again changes nothing, byte for byte.
    auto again = merge_preferences(*merged, kAppCookies);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *merged) << c.name;
  }
  // Already in place, written with spaces: the text is left alone.
  std::string spaced = R"({ "profile": { "content_settings": { "exceptions": { "cookies": { "*,http://telvane.localhost:80": { "setting": 1 } } } } } })";
  EXPECT_EQ(merge_preferences(spaced, kAppCookies).value(), spaced);
  // A root that is not an object and a text cut short are both errors, unlike the empty string
  // above, which counts as an empty profile.
  EXPECT_FALSE(merge_preferences("[1,2]", kAppCookies));
  EXPECT_FALSE(merge_preferences("{\"profile\":", kAppCookies));
}

TEST(ProfilePreferences, AppliedToTheProfileFileAndABrokenFileIsSetAside) {
  // The process id keeps runs at the same time apart, and the removal clears what an earlier run
  // with the same id may have left.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / ("telvane-prefs-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::path file = dir / "Default" / "Preferences";

  // The directory does not exist yet, so this call has to create it, the Default directory and the
  // file.
  ASSERT_TRUE(apply_preferences(dir.string(), kAppCookies));
  EXPECT_NE(slurp(file).find(kException), std::string::npos);
  // The mask leaves the nine permission bits, which must be exactly 0600: nothing for group or
  // others.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Unchanged when already in place: not even rewritten.
  std::ofstream(file, std::ios::trunc) << R"({"keep":true,"profile":{"content_settings":{"exceptions":{)" << kException
                                       << "}}}}";
  // Equal bytes alone would not reveal a rewrite, but the time does. The stream above is a
  // temporary, closed at the end of its statement, so its write is over before the time is read.
  auto stamp = std::filesystem::last_write_time(file);
  std::string before = slurp(file);
  ASSERT_TRUE(apply_preferences(dir.string(), kAppCookies));
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(std::filesystem::last_write_time(file), stamp);

  // Text that cannot be parsed does not fail the call: the old bytes move to Preferences.bad and a
  // new file takes their place.
  std::ofstream(file, std::ios::trunc) << "{\"half";
  ASSERT_TRUE(apply_preferences(dir.string(), kAppCookies));
  EXPECT_EQ(slurp(dir / "Default" / "Preferences.bad"), "{\"half");
  EXPECT_NE(slurp(file).find(kException), std::string::npos);
  std::filesystem::remove_all(dir);
}

TEST(ProfileKeyStore, TheKeyringOnlyWhenASecretServiceOwnsItsName) {
  BrowserLaunch l;
  l.executable = "/usr/bin/chromium";
  auto has = [](const std::vector<std::string>& argv, std::string_view s) {
    return std::find(argv.begin(), argv.end(), s) != argv.end();
  };
  l.keyring = true;
  EXPECT_TRUE(has(browser_argv(l), "--password-store=gnome-libsecret"));
  l.keyring = false;
  EXPECT_TRUE(has(browser_argv(l), "--password-store=basic"));

  // No session bus at all: no keyring, and nothing is started to find one.
  test::ScopedEnv env;
  // Both variables matter, since a session bus is commonly looked for at $XDG_RUNTIME_DIR/bus when
  // no address is set. Otherwise the bus of the machine running the test could answer.
  env.unset("DBUS_SESSION_BUS_ADDRESS").set("XDG_RUNTIME_DIR", "/nonexistent");
  EXPECT_FALSE(secret_service_running());
  // An address that is set but leads to no socket must also give false, not an error.
  env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(secret_service_running());
}

// Under scripts/with-keyring.sh (TELVANE_KEYRING_TESTS=1, see scripts/test.d/keyring.sh).
TEST(ProfileKeyStore, FindsTheSecretServiceOfAKeyringSession) {
  // Only the variable's presence counts, so even an empty value runs the test.
  if (!std::getenv("TELVANE_KEYRING_TESTS")) GTEST_SKIP() << "needs a keyring: run under scripts/with-keyring.sh";
  EXPECT_TRUE(secret_service_running());
}

}  // namespace
}  // namespace tv::shell::chromium
