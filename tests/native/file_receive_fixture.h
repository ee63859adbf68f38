// The receive commands driven through the dispatcher, with the data folder's
// temporary folder and inbox inside the test's folder.
#pragma once

#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/base/base64.h"
#include "src/file_receive_disk.h"
#include "tests/native/file_fixture.h"

namespace tv::test {

// The system's disk, with the free space and the failures of moves set by the test, and
// the syncs, moves and removals it was asked for, in order. `at_step` runs before each
// step that changes the disk (a write, a sync, a move, a removal), given its number.
class FakeDisk final : public ReceiveDisk {
 public:
  std::optional<std::uint64_t> free;   // of every folder, when set
  std::uint64_t total = 64ull << 30;   // the size of every file system, when `free` is set
  int move_error = 0;                  // what every move answers, when set
  std::string exdev_from;              // moves from paths that begin so cross file systems
  std::function<void()> in_move;       // runs at the start of every move, when set
  std::function<void(int)> at_step;
  // What an append of a chunk answers, given its number from 0: an errno value after half of
  // its bytes are written, or 0 to write them all.
  std::function<int(int)> append_error;

  std::expected<DiskSpace, int> space(const std::string& dir) override {
    if (free) return DiskSpace{*free, total};
    return ReceiveDisk::space(dir);
  }
  int move_noreplace(const std::string& from, const std::string& to) override {
    step();
    if (in_move) in_move();
    note("move " + from);
    if (move_error) return move_error;
    if (!exdev_from.empty() && from.starts_with(exdev_from)) return EXDEV;
    return ReceiveDisk::move_noreplace(from, to);
  }
  int write(int fd, std::span<const std::uint8_t> data) override {
    step();
    return ReceiveDisk::write(fd, data);
  }
  int write_at(int fd, std::span<const std::uint8_t> data, std::uint64_t offset) override {
    step();
    if (const int err = append_error ? append_error(appends_++) : 0; err != 0) {
      ReceiveDisk::write_at(fd, data.first(data.size() / 2), offset);
      return err;
    }
    return ReceiveDisk::write_at(fd, data, offset);
  }
  int sync(int fd) override {
    step();
    note("sync " + std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).string());
    return ReceiveDisk::sync(fd);
  }
  void sync_dir(const std::string& dir) override {
    step();
    ReceiveDisk::sync_dir(dir);
  }
  int remove(const std::string& path) override {
    step();
    note("remove " + path);
    return ReceiveDisk::remove(path);
  }
  int steps() const { return steps_; }
  std::vector<std::string> events() {
    std::lock_guard g(mu_);
    return events_;
  }

 private:
  void note(std::string e) {
    std::lock_guard g(mu_);
    events_.push_back(std::move(e));
  }
  void step() {
    const int n = steps_++;
    if (at_step) at_step(n);
  }
  std::mutex mu_;
  std::vector<std::string> events_;
  int steps_ = 0;
  int appends_ = 0;
};

class FileReceiveFixture : public FileFixture {
 protected:
  FakeDisk disk;
  FileReceiveFixture() { stores.file_receive->use_disk(&disk); }

  std::string temp() const { return p("Telvane-Temp"); }
  std::string inbox() const { return p("Telvane-Inbox"); }

  Reply begin(const std::string& id, const std::string& name, std::uint32_t total) {
    return call("file_receive_begin", R"({"args":{"id":)" + q(id) + R"(,"name":)" + q(name) +
                                          R"(,"totalChunks":)" + std::to_string(total) + R"(,"tempDir":)" +
                                          q(temp()) + R"(,"inboxDir":)" + q(inbox()) + "}}");
  }
  Reply begin_sized(const std::string& id, const std::string& name, std::uint32_t total, std::uint64_t size) {
    return call("file_receive_begin", R"({"args":{"id":)" + q(id) + R"(,"name":)" + q(name) +
                                          R"(,"totalChunks":)" + std::to_string(total) + R"(,"tempDir":)" +
                                          q(temp()) + R"(,"inboxDir":)" + q(inbox()) +
                                          R"(,"size":)" + std::to_string(size) + "}}");
  }
  Reply chunk(const std::string& id, std::uint32_t idx, std::string_view data) {
    std::string arr = "[";
    for (std::size_t k = 0; k < data.size(); ++k) {
      if (k) arr += ',';
      arr += std::to_string(static_cast<unsigned char>(data[k]));
    }
    arr += ']';
    return call("file_receive_chunk",
                R"({"args":{"id":)" + q(id) + R"(,"idx":)" + std::to_string(idx) + R"(,"data":)" + arr + "}}");
  }
  Reply chunk_b64(const std::string& id, std::uint32_t idx, std::string_view data) {
    return call("file_receive_chunk", R"({"args":{"id":)" + q(id) + R"(,"idx":)" + std::to_string(idx) +
                                          R"(,"dataB64":)" + q(base64::encode(data)) + "}}");
  }
  Reply by_id(std::string_view command, const std::string& id) {
    return call(command, R"({"args":{"id":)" + q(id) + "}}");
  }
  std::string part(std::uint64_t id) const { return temp() + "/" + std::to_string(id) + ".part"; }
  std::vector<std::string> lines_with(std::string_view needle) const {
    std::vector<std::string> out;
    for (const auto& l : lines)
      if (l.find(needle) != std::string::npos) out.push_back(l);
    return out;
  }
};

}  // namespace tv::test
