#include "src/file_receive_finish.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "src/base/log.h"
#include "src/base/utf8.h"

namespace tv {

namespace {

// Drops whatever a failed append may have left past the whole chunks, and makes the
// data durable before the file gets its name in the inbox.
FileResult<void> settle_part_file(ReceiveDisk& disk, const std::string& path, std::uint64_t length) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::io(os_error("open", path, errno)));
  FileResult<void> r;
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    r = std::unexpected(FileError::io(os_error("truncate", path, errno)));
  } else if (int err = disk.sync(fd); err != 0) {
    r = std::unexpected(FileError::io(os_error("sync", path, err)));
  }
  ::close(fd);
  return r;
}

std::string incomplete_text(const std::vector<std::uint32_t>& missing) {
  std::string out = "incomplete: missing " + std::to_string(missing.size()) + " chunks (first=[";
  for (std::size_t k = 0; k < missing.size() && k < 8; ++k) {
    if (k) out += ", ";
    out += std::to_string(missing[k]);
  }
  return out + "])";
}

void remember_saved(ReceiveState& state, std::uint64_t id) {
  state.saved.push_back(id);
  if (state.saved.size() > kRememberedSaved) state.saved.pop_front();
}

struct Move {
  std::string part_path, inbox_dir, safe_name;
  std::uint64_t length = 0;
};

// Under the lock: the checks, then the transfer is marked as moving.
FileResult<Move> start_move(FileReceiveStore& store, std::uint64_t id) {
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it == state.files.end()) {
    if (std::find(state.saved.begin(), state.saved.end(), id) != state.saved.end()) {
      log::out("[E2E][FILE-RX] done again id=" + std::to_string(id) + ": already saved");
    }
    return std::unexpected(FileError::not_registered(id));
  }
  InboundFile& f = it->second;
  if (f.moving) {
    log::out("[E2E][FILE-RX] done again id=" + std::to_string(id) + ": still saving");
    return std::unexpected(FileError::busy("already saving: " + std::to_string(id)));
  }
  auto missing = f.missing();
  if (!missing.empty()) return std::unexpected(FileError::record_build(incomplete_text(missing)));
  // A file that grew or shrank while it was sent has a length of its own, but only full
  // chunks come before the last that carries bytes. (Without an announced size, chunks
  // of any length are taken as they come.)
  if (f.size && f.after_short) {
    auto e = FileError::record_build("chunk " + std::to_string(*f.after_short) + " follows the short chunk " +
                                     std::to_string(*f.short_chunk) + ": the chunks are not one file");
    state.drop(it);
    return std::unexpected(std::move(e));
  }
  if (f.size && f.bytes_written != *f.size) {
    log::out("[E2E][FILE-RX] done id=" + std::to_string(id) + ": " + std::to_string(f.bytes_written) +
             " bytes received, " + std::to_string(*f.size) + " announced");
  }
  f.moving = true;
  return Move{f.part_path, f.inbox_dir, f.safe_name, f.bytes_written};
}

}  // namespace

// The move runs without the lock, so that other transfers go on meanwhile; the entry
// marked as moving keeps its id, its part file and its slot until the move ends. A
// transfer whose move fails stays registered with its part file, so that the failure
// can be shown and the move tried again.
FileResult<std::string> receive_done(FileReceiveStore& store, std::uint64_t id) {
  auto move = start_move(store, id);
  if (!move) return std::unexpected(move.error());
  FileResult<std::string> placed;
  if (auto settled = settle_part_file(store.disk(), move->part_path, move->length); !settled) {
    placed = std::unexpected(settled.error());
  } else {
    placed = place_in_inbox(store.disk(), move->part_path, move->inbox_dir, move->safe_name);
  }
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it != state.files.end()) {
    InboundFile& f = it->second;
    f.moving = false;
    if (placed) {
      state.pending_cost -= f.pending_cost;
      state.files.erase(it);
      remember_saved(state, id);
    } else if (f.cancelled) {
      state.drop(it);
    } else {
      f.move_failed = true;
    }
  }
  if (!placed) return std::unexpected(placed.error());
  return utf8::lossy(*placed);
}

bool receive_cancel(FileReceiveStore& store, std::uint64_t id) {
  auto lock = lock_file_store(store);
  if (!lock) return false;
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it == state.files.end()) return false;
  if (it->second.moving) {
    it->second.cancelled = true;  // the move's end decides
    return true;
  }
  state.drop(it);
  return true;
}

}  // namespace tv
