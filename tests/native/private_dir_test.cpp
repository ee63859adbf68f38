// Folders and files of this user alone: created 0700 / 0600, tightened when found looser.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "src/private_dir.h"

namespace tv {
namespace {

namespace fs = std::filesystem;

// Exercises ensure_private_dir and make_file_private on real files in a fresh folder under /tmp
// and reads the permission bits back. This helper answers 0 when stat fails, so a missing path
// can't pass for a 0700 folder. It follows links, which is why the link test asks for the target
// by its own name.
unsigned mode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class PrivateDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/telvane-private-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root = tmpl;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path root;
};

TEST_F(PrivateDir, CreatesEveryMissingFolderForTheOwnerAlone) {
  const fs::path data = root / "share" / "app";
  // Two levels are missing, and the parent must come out as 0700 too, not just the last folder.
  // The trailing slash must not matter.
  ASSERT_TRUE(ensure_private_dir(data.string() + "/"));
  EXPECT_EQ(mode(root / "share"), 0700U);
  EXPECT_EQ(mode(data), 0700U);
  // Found looser, it is tightened; a second call changes nothing.
  fs::permissions(data, fs::perms(0755));
  ASSERT_TRUE(ensure_private_dir(data.string()));
  EXPECT_EQ(mode(data), 0700U);
  ASSERT_TRUE(ensure_private_dir(data.string()));
}

TEST_F(PrivateDir, RefusesWhatIsNoFolderOrAnotherUsers) {
  std::ofstream(root / "file") << "x";
  auto r = ensure_private_dir((root / "file").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (root / "file").string() + ": Not a directory");
  EXPECT_FALSE(ensure_private_dir((root / "file" / "below").string()));
  EXPECT_FALSE(ensure_private_dir(""));

  fs::create_directory(root / "theirs");
  // Giving a folder away needs privileges. For an ordinary user the test ends here as skipped,
  // after the checks above have run.
  if (::chown((root / "theirs").c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  r = ensure_private_dir((root / "theirs").string());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), (root / "theirs").string() + " belongs to another user");
}

TEST_F(PrivateDir, FilesAreTightenedButNeverThroughALink) {
  const fs::path port = root / "DevToolsActivePort";
  std::ofstream(port) << "1234\n/devtools/browser/x\n";
  fs::permissions(port, fs::perms(0644));
  ASSERT_TRUE(make_file_private(port.string()));
  EXPECT_EQ(mode(port), 0600U);
  // A file that does not exist counts as success.
  EXPECT_TRUE(make_file_private((root / "missing").string()));
  const fs::path other = root / "other";
  std::ofstream(other) << "x";
  fs::permissions(other, fs::perms(0644));
  fs::create_symlink(other, root / "link");
  EXPECT_FALSE(make_file_private((root / "link").string()));
  // The target keeps its 0644, so the refusal came without a change made through the link.
  EXPECT_EQ(mode(other), 0644U);
}

}  // namespace
}  // namespace tv
