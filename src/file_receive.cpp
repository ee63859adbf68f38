#include "src/base/utf8.h"
#include "src/file_receive.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "apps/shared/src/file_xfer.h"
#include "src/base/base64.h"
#include "src/base/log.h"
#include "src/env.h"
#include "src/file_receive_finish.h"

namespace tv {

namespace fx = file_xfer;

std::vector<std::uint32_t> InboundFile::missing() const {
  std::vector<std::uint32_t> out;
  auto waiting = pending.begin();
  for (std::uint32_t idx = next_index; idx < total_chunks; ++idx) {
    if (waiting != pending.end() && waiting->first == idx) {
      ++waiting;
      continue;
    }
    out.push_back(idx);
  }
  return out;
}

std::uint64_t InboundFile::max_bytes() const {
  return size.value_or(std::uint64_t{total_chunks} * fx::kChunkSize);
}

void ReceiveState::drop(Files::iterator it) {
  pending_cost -= it->second.pending_cost;
  ::unlink(it->second.part_path.c_str());
  files.erase(it);
}

std::uint64_t free_space_margin(std::uint64_t disk_total) {
  return std::clamp(disk_total / 1024, kMinFreeSpaceMargin, kMaxFreeSpaceMargin);
}

FileResult<std::vector<std::uint32_t>> FileReceiveStore::missing_chunks(std::uint64_t id) {
  auto lock = lock_file_store(*this);
  if (!lock) return std::unexpected(lock.error());
  auto it = (*lock)->files.find(id);
  if (it == (*lock)->files.end()) return std::unexpected(FileError::not_registered(id));
  return it->second.missing();
}

std::string safe_file_name(std::string_view raw) {
  constexpr std::string_view kReplaced = "/\\:*?\"<>|";
  const std::string shown = utf8::replace_format_controls(raw, "_");
  const std::string_view name = shown;
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || kReplaced.find(static_cast<char>(c)) != std::string_view::npos) {
      out += '_';
    } else if (c == 0xC2 && i + 1 < name.size() && static_cast<unsigned char>(name[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(name[i + 1]) <= 0x9F) {
      out += '_';  // C1 control character
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (out.size() > kMaxSafeNameBytes) {
    // Keep a short extension; cut the rest on a character boundary.
    std::size_t dot = out.rfind('.');
    std::string ext;
    if (dot != std::string::npos && dot > 0 && out.size() - dot <= 32) ext = out.substr(dot);
    std::size_t keep = kMaxSafeNameBytes - ext.size();
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + ext;
  }
  if (out.empty() || out == "." || out == "..") return "file";
  return out;
}

namespace {

struct FileRxBeginArgs {
  std::string id;
  std::string name;
  std::uint32_t totalChunks = 0;
  std::string tempDir;
  std::string inboxDir;
  std::optional<std::uint64_t> size;
  static constexpr std::string_view kName = "FileRxBeginArgs";
  static auto fields() {
    return std::tuple{field("id", &FileRxBeginArgs::id), field("name", &FileRxBeginArgs::name),
                      field("totalChunks", &FileRxBeginArgs::totalChunks), field("tempDir", &FileRxBeginArgs::tempDir),
                      field("inboxDir", &FileRxBeginArgs::inboxDir),
                      field("size", &FileRxBeginArgs::size, std::nullopt)};
  }
};

// The chunk's bytes come as `data`, an array of byte values, or as `dataB64`,
// base64 text (a quarter of the size on the wire) or a binary call's bytes; exactly one of them.
struct FileRxChunkArgs {
  std::string id;
  std::uint32_t idx = 0;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<ByteField> dataB64;
  static constexpr std::string_view kName = "FileRxChunkArgs";
  static auto fields() {
    return std::tuple{field("id", &FileRxChunkArgs::id), field("idx", &FileRxChunkArgs::idx),
                      field("data", &FileRxChunkArgs::data, std::nullopt),
                      field("dataB64", &FileRxChunkArgs::dataB64, std::nullopt)};
  }
};

struct FileRxDoneArgs {
  std::string id;
  static constexpr std::string_view kName = "FileRxDoneArgs";
  static auto fields() { return std::tuple{field("id", &FileRxDoneArgs::id)}; }
};

struct FileRxMissing {
  std::string id;
  std::vector<std::uint32_t> missing;
  std::string resumePlainB64;
  static constexpr std::string_view kName = "FileRxMissing";
  static auto fields() {
    return std::tuple{field("id", &FileRxMissing::id), field("missing", &FileRxMissing::missing),
                      field("resumePlainB64", &FileRxMissing::resumePlainB64)};
  }
};

std::string join(const std::string& dir, std::string_view name) {
  std::string out = dir;
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// A folder the page named for received files, resolved; refused before anything
// touches the disk when it lies outside the data folder and the inbox.
FileResult<std::string> receive_folder(const PathScope& scope, const std::string& dir) {
  if (dir.find('\0') != std::string::npos) return std::unexpected(FileError::forbidden(std::string(kNulInPath)));
  if (dir.empty()) return std::unexpected(FileError::io("empty folder path"));
  auto resolved = scope.check(dir, PathScope::Use::Receive);
  if (!resolved) return std::unexpected(FileError::forbidden(resolved.error()));
  return std::move(*resolved);
}

// Creates the folder, then checks again what now lies at its path.
FileResult<std::string> make_dirs(const PathScope& scope, const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(FileError::io("create " + utf8::lossy(dir) + ": " + ec.message()));
  return receive_folder(scope, dir);
}


// Refuses a new transfer beyond the number under way at once. A begin of an id that is
// registered starts that transfer over, so the earlier one's slot is not counted; while
// its file is being moved into the inbox the id stays taken.
FileResult<void> room_for(const ReceiveState& state, std::uint64_t id) {
  if (auto it = state.files.find(id); it != state.files.end() && it->second.moving) {
    return std::unexpected(FileError::busy("already saving: " + std::to_string(id)));
  }
  std::size_t active = 0;
  for (const auto& [other, f] : state.files) active += other != id && !f.move_failed;
  if (active >= kMaxTransfers) {
    return std::unexpected(FileError::limit("at most " + std::to_string(kMaxTransfers) + " transfers at once"));
  }
  return {};
}

// The bytes the transfers under way may still write.
std::uint64_t reserved(const ReceiveState& state) {
  std::uint64_t sum = 0;
  for (const auto& [id, f] : state.files) {
    if (!f.move_failed) sum += f.max_bytes() - std::min(f.max_bytes(), f.bytes_written);
  }
  return sum;
}

FileResult<void> check_free_space(ReceiveDisk& disk, const std::string& dir, std::uint64_t need) {
  auto space = disk.space(dir);
  if (!space) return std::unexpected(FileError::io(os_error("statvfs", dir, space.error()), space.error()));
  const std::uint64_t margin = free_space_margin(space->total);
  if (space->available < need + margin) {
    return std::unexpected(FileError::limit("not enough free space in " + utf8::lossy(dir) + ": " +
                                            std::to_string(need) + " bytes needed besides " + std::to_string(margin) +
                                            " kept free, " + std::to_string(space->available) + " available"));
  }
  return {};
}

// A size fits when its chunk count is the announced one; an announced 0 chunks fits only 0 bytes.
FileResult<void> size_fits(std::uint64_t size, std::uint32_t total) {
  const auto need = fx::chunk_count(size);
  const bool fits = need && (*need == total || (size == 0 && total == 0));
  if (fits) return {};
  return std::unexpected(
      FileError::record_build("size " + std::to_string(size) + " does not fit " + std::to_string(total) + " chunks"));
}

bool part_file_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".part";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return false;
  name.remove_suffix(kSuffix.size());
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Removes the hidden files an earlier run left in the inbox while it copied or wrote a
// file there. Once per folder and run.
void sweep_inbox(ReceiveState& state, const std::string& inbox) {
  if (!state.swept.insert(inbox).second) return;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(inbox, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!stale_hidden_temp(name)) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    const std::string path = join(inbox, name);
    if (::unlink(path.c_str()) == 0) log::out("[E2E][FILE-RX] removed stale copy " + log::text(path));
  }
}

// Removes the part files in `temp` that belong to no registered transfer: what an
// earlier run left behind. Once per folder and run, under the store's lock.
void sweep_part_files(ReceiveState& state, const std::string& temp) {
  if (!state.swept.insert(temp).second) return;
  std::set<std::string> registered;
  for (const auto& [id, f] : state.files) registered.insert(f.part_path);
  std::error_code ec;
  for (std::filesystem::directory_iterator it(temp, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!part_file_name(name)) continue;
    const std::string path = join(temp, name);
    if (registered.contains(path)) continue;
    std::error_code kind_ec;
    if (!it->is_regular_file(kind_ec) || it->is_symlink(kind_ec)) continue;
    if (::unlink(path.c_str()) == 0) log::out("[E2E][FILE-RX] removed stale part file " + log::text(path));
  }
}

// Drops the transfer of `id`, when one is registered, with its part file.
void drop_earlier(ReceiveState& state, std::uint64_t id) {
  auto earlier = state.files.find(id);
  if (earlier == state.files.end()) return;
  state.drop(earlier);
  log::out("[E2E][FILE-RX] begin again id=" + std::to_string(id) + ": the earlier transfer is dropped");
}

FileResult<bool> receive_begin(FileReceiveStore& store, const PathScope& scope, const FileRxBeginArgs& args) {
  auto id = parse_transfer_id(args.id);
  if (!id) return std::unexpected(id.error());
  if (args.totalChunks > kMaxTotalChunks) {
    return std::unexpected(FileError::limit("total chunks " + std::to_string(args.totalChunks) + " above " +
                                            std::to_string(kMaxTotalChunks)));
  }
  if (args.size) {
    if (auto fits = size_fits(*args.size, args.totalChunks); !fits) return std::unexpected(fits.error());
  }
  auto temp = receive_folder(scope, args.tempDir);
  if (!temp) return std::unexpected(temp.error());
  auto inbox = receive_folder(scope, args.inboxDir);
  if (!inbox) return std::unexpected(inbox.error());
  InboundFile file;
  file.safe_name = safe_file_name(args.name);
  file.total_chunks = args.totalChunks;
  file.size = args.size;
  std::uint64_t need = file.max_bytes();
  {
    auto lock = lock_file_store(store);
    if (!lock) return std::unexpected(lock.error());
    if (auto room = room_for(**lock, *id); !room) return std::unexpected(room.error());
    // The peer sends the file again: what came of the earlier send is dropped before the
    // free space is measured, so that its part file leaves room for the new one.
    drop_earlier(**lock, *id);
    need += reserved(**lock);
  }
  temp = make_dirs(scope, *temp);
  if (!temp) return std::unexpected(temp.error());
  inbox = make_dirs(scope, *inbox);
  if (!inbox) return std::unexpected(inbox.error());
  for (const auto* dir : {&*inbox, &*temp}) {
    if (auto r = check_free_space(store.disk(), *dir, need); !r) return std::unexpected(r.error());
  }
  file.part_path = join(*temp, std::to_string(*id) + ".part");
  file.inbox_dir = *inbox;
  // The part file is made under the lock, so that a sweep never takes the file of a
  // transfer about to be registered.
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  if (auto room = room_for(state, *id); !room) return std::unexpected(room.error());
  drop_earlier(state, *id);  // one begun meanwhile
  sweep_part_files(state, *temp);
  sweep_inbox(state, *inbox);
  int fd = ::open(file.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FileError::io(os_error("create", file.part_path, errno)));
  ::close(fd);
  state.files.emplace(*id, std::move(file));
  return true;
}

// Appends whole chunks at the end of the part file's written bytes; opened on
// first use and closed when the call ends.
class PartAppender {
 public:
  PartAppender(ReceiveDisk& disk, const std::string& path) : disk_(disk), path_(path) {}
  PartAppender(const PartAppender&) = delete;
  PartAppender& operator=(const PartAppender&) = delete;
  ~PartAppender() {
    if (fd_ >= 0) ::close(fd_);
  }

  FileResult<void> append(InboundFile& f, std::span<const std::uint8_t> data) {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0) {
        const int err = errno;
        return std::unexpected(FileError::io(os_error("open", path_, err), err));
      }
    }
    if (const int err = disk_.write_at(fd_, data, f.bytes_written); err != 0) {
      return std::unexpected(FileError::io(os_error("write", path_, err), err));
    }
    if (f.short_chunk && !data.empty() && !f.after_short) f.after_short = f.next_index;
    if (data.size() < fx::kChunkSize && !f.short_chunk) f.short_chunk = f.next_index;
    f.bytes_written += data.size();
    ++f.next_index;
    return {};
  }

 private:
  ReceiveDisk& disk_;
  const std::string& path_;
  int fd_ = -1;
};

// Failures of a part file's append that another try would meet again.
bool lasting(const FileError& e) {
  switch (e.os_errno) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
    case EROFS:
    case ENOENT:  // the part file is gone
      return true;
    default:
      return false;
  }
}

// Accepts chunk `idx`; answers the received count. A chunk whose append fails is
// not counted, so that it is asked for again; when that failure, or a bound the chunk
// passes, would stay whatever is sent again, the transfer ends with it.
FileResult<std::uint32_t> accept_chunk(FileReceiveStore& store, std::uint64_t id, std::uint32_t idx,
                                       std::vector<std::uint8_t>&& data) {
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it == state.files.end()) return std::unexpected(FileError::not_registered(id));
  InboundFile& f = it->second;
  if (idx >= f.total_chunks) return std::unexpected(FileError::chunk_out_of_range(idx, f.total_chunks));
  if (f.has(idx)) return f.received_count;
  auto end_with = [&](FileError cause) {
    state.drop(it);
    return std::unexpected(FileError::ended(cause));
  };
  if (data.size() > fx::kChunkSize) {
    return end_with(FileError::limit("chunk of " + std::to_string(data.size()) + " bytes above the chunk size " +
                                     std::to_string(fx::kChunkSize)));
  }
  auto recount = [&] { f.received_count = f.next_index + static_cast<std::uint32_t>(f.pending.size()); };
  if (idx > f.next_index) {
    const std::uint64_t cost = data.size() + kPendingChunkOverhead;
    if (state.pending_cost + cost > kMaxPendingBytes) {
      return end_with(FileError::limit("chunks waiting ahead of a gap would pass " + std::to_string(kMaxPendingBytes) +
                                       " bytes; chunk " + std::to_string(idx) + " refused"));
    }
    f.pending.emplace(idx, std::move(data));
    f.pending_cost += cost;
    state.pending_cost += cost;
    recount();
    return f.received_count;
  }
  PartAppender part(store.disk(), f.part_path);
  auto written = part.append(f, data);
  while (written && !f.pending.empty() && f.pending.begin()->first == f.next_index) {
    auto node = f.pending.extract(f.pending.begin());
    const std::uint64_t cost = node.mapped().size() + kPendingChunkOverhead;
    f.pending_cost -= cost;
    state.pending_cost -= cost;
    written = part.append(f, node.mapped());
  }
  recount();
  if (!written) {
    if (lasting(written.error())) return end_with(written.error());
    return std::unexpected(written.error());
  }
  return f.received_count;
}

// Drops every inbound transfer: a new page knows none of those an earlier one began.
std::size_t reset_all(FileReceiveStore& store) {
  auto lock = lock_file_store(store);
  if (!lock) return 0;
  ReceiveState& state = **lock;
  std::size_t n = 0;
  for (auto it = state.files.begin(); it != state.files.end(); ++n) {
    if (it->second.moving) {
      it->second.cancelled = true;  // the move's end decides
      ++it;
    } else {
      state.drop(it++);
    }
  }
  return n;
}

}  // namespace

FileResult<std::string> save_into_inbox(FileReceiveStore& store, const PathScope& scope, const std::string& inbox_dir,
                                        std::string_view name, std::span<const std::uint8_t> bytes) {
  constexpr std::uint64_t kMaxBytes = std::uint64_t{kMaxTotalChunks} * fx::kChunkSize;
  if (bytes.size() > kMaxBytes) {
    return std::unexpected(FileError::limit("image of " + std::to_string(bytes.size()) + " bytes above " +
                                            std::to_string(kMaxBytes)));
  }
  auto inbox = receive_folder(scope, inbox_dir);
  if (!inbox) return std::unexpected(inbox.error());
  inbox = make_dirs(scope, *inbox);
  if (!inbox) return std::unexpected(inbox.error());
  std::uint64_t need = bytes.size();
  {
    auto lock = lock_file_store(store);
    if (!lock) return std::unexpected(lock.error());
    need += reserved(**lock);
    sweep_inbox(**lock, *inbox);
  }
  if (auto r = check_free_space(store.disk(), *inbox, need); !r) return std::unexpected(r.error());
  auto path = write_under_free_name(store.disk(), *inbox, safe_file_name(name), bytes);
  if (!path) return std::unexpected(path.error());
  return utf8::lossy(*path);
}

namespace {

// The peer's name as it may go into a log line: at most 255 bytes.
std::string logged_name(std::string_view name) { return log::text(utf8::cut(name, kMaxSafeNameBytes)); }

Reply cmd_begin(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxBeginArgs>());
  log::out("[E2E][FILE-RX] begin id=" + log::text(args.id) + " name=" + logged_name(args.name) +
           " total_chunks=" + std::to_string(args.totalChunks));
  return reply(receive_begin(env.file_receive, env.paths, args));
}

Reply cmd_chunk(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxChunkArgs>());
  if (args.data.has_value() == args.dataB64.has_value()) {
    return Reply::failure("invalid args `args` for command `file_receive_chunk`: " +
                          std::string(args.data ? "either `data` or `dataB64`, not both" : "missing field `data`"));
  }
  auto id = parse_transfer_id(args.id);
  if (!id) return Reply::failure(to_string(id.error()));
  std::vector<std::uint8_t> data;
  if (args.data) {
    data = std::move(*args.data);
  } else if (!args.dataB64->decode_into(data)) {
    return Reply::failure(to_string(FileError::record_build("bad base64 data")));
  }
  auto count = accept_chunk(env.file_receive, *id, args.idx, std::move(data));
  if (!count) return Reply::failure(to_string(count.error()));
  if (*count == 1 || *count % 8 == 0) {
    log::out("[E2E][FILE-RX] chunk id=" + log::text(args.id) + " idx=" + std::to_string(args.idx) +
             " received_chunks=" + std::to_string(*count));
  }
  return ok(*count);
}

Reply cmd_missing(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxDoneArgs>());
  auto id = parse_transfer_id(args.id);
  if (!id) return Reply::failure(to_string(id.error()));
  auto missing = env.file_receive.missing_chunks(*id);
  if (!missing) return Reply::failure(to_string(missing.error()));
  std::string record = base64::encode(fx::build_resume_record(*id, *missing));
  return ok(FileRxMissing{args.id, std::move(*missing), std::move(record)});
}

Reply cmd_done(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxDoneArgs>());
  auto id = parse_transfer_id(args.id);
  if (!id) return Reply::failure(to_string(id.error()));
  auto path = receive_done(env.file_receive, *id);
  if (!path) return Reply::failure(to_string(path.error()));
  log::out("[E2E][FILE-RX] finalize id=" + log::text(args.id) + " path=" + log::text(*path));
  return ok(*path);
}

Reply cmd_cancel(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxDoneArgs>());
  auto id = parse_transfer_id(args.id);
  if (!id) return Reply::failure(to_string(id.error()));
  return ok(receive_cancel(env.file_receive, *id));
}

Reply cmd_reset(const Input&, Env& env) {
  const std::size_t n = reset_all(env.file_receive);
  if (n) log::out("[E2E][FILE-RX] reset: " + std::to_string(n) + " transfers of an earlier page dropped");
  return ok(n);
}

constexpr CommandSpec kCommands[] = {
    {"file_receive_begin", Mode::Sync, cmd_begin},     {"file_receive_chunk", Mode::Sync, cmd_chunk},
    {"file_receive_done", Mode::Async, cmd_done},       {"file_receive_missing", Mode::Sync, cmd_missing},
    {"file_receive_cancel", Mode::Sync, cmd_cancel},   {"file_receive_reset", Mode::Sync, cmd_reset},
};

}  // namespace

std::span<const CommandSpec> file_receive_commands() { return kCommands; }

}  // namespace tv
