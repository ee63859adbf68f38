// A temporary folder per test, standing in for the application data folder (so the
// file commands may reach it), a dispatcher over fresh stores, and captured log lines.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/dispatch.h"
#include "src/lib.h"
#include "src/log.h"
#include "tests/native/harness.h"

namespace tv::test {

class FileFixture : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  Stores stores;
  Env env = stores.env();
  Dispatcher dispatcher{env, all_commands(), nullptr};
  std::vector<std::string> lines;

  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telvane-file-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    stores.paths->set_app_folders({dir.string(), "", ""});
    log::set_sink([this](log::Stream, std::string_view line) { lines.emplace_back(line); });
  }
  void TearDown() override {
    log::reset_sink();
    std::error_code ec;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }

  Reply call(std::string_view name, const std::string& json) { return dispatcher.call(name, payload(json)); }

  std::string p(const std::string& rel) const { return (dir / rel).string(); }

  void write_file(const std::string& rel, std::string_view bytes) {
    std::filesystem::create_directories((dir / rel).parent_path());
    std::ofstream(dir / rel, std::ios::binary) << bytes;
  }
  static std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
};

// JSON string literal.
inline std::string q(std::string_view s) { return json::quote(s); }

}  // namespace tv::test
