// The app view's navigation lock and the opener that takes other sites' addresses.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/hosts/chromium/navigation_lock.h"
#include "shell/opener.h"

namespace tv::shell {
namespace {

namespace fs = std::filesystem;
using chromium::open_window_outside;
using chromium::PausedRequest;
using chromium::request_action;
using chromium::RequestAction;

constexpr std::string_view kOrigin = "http://telvane.localhost";

TEST(NavigationLock, EachRequestOfTheAppViewOrAWindowItOpened) {
  struct Case {
    PausedRequest request;
    RequestAction want;
  } cases[] = {
      // The app view is served from its assets, whatever kind of request.
      {{"http://telvane.localhost/index.html", "Document", true, true}, RequestAction::Serve},
      {{"http://telvane.localhost/assets/a.js", "Script", true, true}, RequestAction::Serve},
      // Its own calls elsewhere (the service) are not the lock's business.
      {{"http://127.0.0.1:8080/api/devices", "Fetch", true, true}, RequestAction::Continue},
      // Navigating itself away: refused; web addresses go to the desktop's browser.
      {{"https://pay.example.com/T1", "Document", true, true}, RequestAction::RefuseOpenOutside},
      {{"http://127.0.0.1:8099/x", "Document", true, true}, RequestAction::RefuseOpenOutside},
      {{"ftp://files.example.com/", "Document", true, true}, RequestAction::Refuse},
      // A frame inside it loads nothing from elsewhere, and opens nothing.
      {{"https://pay.example.com/T1", "Document", false, true}, RequestAction::Refuse},
      // A window the page opened gets nothing at all, not even the app's own pages.
      {{"http://telvane.localhost/index.html", "Document", true, false}, RequestAction::Refuse},
      {{"https://pay.example.com/T1", "Document", true, false}, RequestAction::Refuse},
      {{"http://telvane.localhost/assets/a.js", "Script", false, false}, RequestAction::Refuse},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(request_action(c.request, kOrigin), c.want) << c.request.url << " " << c.request.resource_type;
  }
}

TEST(NavigationLock, NewWindowsOpenOutsideOnlyForOtherSitesAskedForByTheUser) {
  EXPECT_TRUE(open_window_outside("https://www.orvanta.com/download", true, kOrigin));
  EXPECT_FALSE(open_window_outside("https://www.orvanta.com/download", false, kOrigin));
  for (std::string_view url : {"http://telvane.localhost/index.html?popup", "about:blank", "data:text/html,x",
                               "javascript:void 0", "file:///etc/passwd", ""}) {
    EXPECT_FALSE(open_window_outside(url, true, kOrigin)) << url;
  }
}

TEST(Opener, WebAddressesOnly) {
  struct Case {
    std::string_view url;
    bool web;
    std::string_view logged;
  } cases[] = {
      {"https://pay.example.com/T1?sign=secret", true, "https://pay.example.com"},
      {"HTTP://www.orvanta.com", true, "HTTP://www.orvanta.com"},
      {"http://127.0.0.1:8080/healthz", true, "http://127.0.0.1"},
      {"http://user:pw@host.example/x", true, "http://host.example"},
      {"http://[::1]:80/", true, "http://[::1]"},
      {"https://", false, "(not a web address)"},
      {"https:///path", false, "(not a web address)"},
      {"https://a b.example/", false, "https://a b.example"},
      {"https://example.com/\n", false, "https://example.com"},
      {"javascript:alert(1)", false, "(not a web address)"},
      {"file:///etc/passwd", false, "(not a web address)"},
      {"-https://example.com", false, "(not a web address)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_web_address(c.url), c.web) << c.url;
    EXPECT_EQ(address_for_log(c.url), c.logged) << c.url;
  }
  EXPECT_FALSE(is_web_address("https://example.com/" + std::string(70 * 1024, 'a')));
}

class ProgramOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/telvane-opener-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
    program = dir / "open";
    std::ofstream(program) << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << (dir / "got").string() << "'\n";
    fs::permissions(program, fs::perms(0700));
  }
  void TearDown() override { fs::remove_all(dir); }
  // What the program was given, once it has written `lines` lines (the opener does not wait).
  std::string got(std::size_t lines) {
    for (int i = 0; i < 1000; ++i) {
      std::ifstream in(dir / "got");
      std::stringstream s;
      s << in.rdbuf();
      std::string text = s.str();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "(nothing)";
  }
  fs::path dir, program;
};

TEST_F(ProgramOpenerTest, RunsTheProgramWithTheAddressAsItsOneArgument) {
  auto opener = make_program_opener(program.string());
  ASSERT_TRUE(opener->open("https://pay.example.com/T1?a=1&b='2';$(id)"));
  EXPECT_EQ(got(1), "1|https://pay.example.com/T1?a=1&b='2';$(id)\n");
  // Nothing that is not a web address reaches the program.
  auto refused = opener->open("javascript:alert(1)");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "not a web address");
  ASSERT_TRUE(opener->open("http://127.0.0.1:8080/healthz"));
  EXPECT_EQ(got(2), "1|https://pay.example.com/T1?a=1&b='2';$(id)\n1|http://127.0.0.1:8080/healthz\n");
}

TEST_F(ProgramOpenerTest, AMissingProgramIsAnError) {
  auto r = make_program_opener((dir / "absent").string())->open("https://example.com/");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "cannot start " + (dir / "absent").string() + ": No such file or directory");
}

}  // namespace
}  // namespace tv::shell
