#include "file_receive.h"
#include "utf8.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>

#include "apps/shared/src/file_xfer.h"
#include "base64.h"
#include "env.h"
#include "log.h"

namespace tv {

namespace fx = file_xfer;

namespace {

std::vector<std::uint32_t> missing_of(const InboundFile& f) {
  std::vector<std::uint32_t> missing;
  auto waiting = f.pending.begin();
  for (std::uint32_t idx = f.next_index; idx < f.total_chunks; ++idx) {
    if (waiting != f.pending.end() && waiting->first == idx) {
      ++waiting;
      continue;
    }
    missing.push_back(idx);
  }
  return missing;
}

}  // namespace

FileResult<std::vector<std::uint32_t>> FileReceiveStore::missing_chunks(std::uint64_t id) {
  auto lock = lock_file_store(*this);
  if (!lock) return std::unexpected(lock.error());
  auto it = (*lock)->files.find(id);
  if (it == (*lock)->files.end()) return std::unexpected(FileError::not_registered(id));
  return missing_of(it->second);
}

std::string safe_file_name(std::string_view name) {
  constexpr std::string_view kReplaced = "/\\:*?\"<>|";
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
  static constexpr std::string_view kName = "FileRxBeginArgs";
  static auto fields() {
    return std::tuple{field("id", &FileRxBeginArgs::id), field("name", &FileRxBeginArgs::name),
                      field("totalChunks", &FileRxBeginArgs::totalChunks), field("tempDir", &FileRxBeginArgs::tempDir),
                      field("inboxDir", &FileRxBeginArgs::inboxDir)};
  }
};

// The chunk's bytes come as `data`, an array of byte values, or as `dataB64`,
// base64 text (a quarter of the size on the wire); exactly one of them.
struct FileRxChunkArgs {
  std::string id;
  std::uint32_t idx = 0;
  std::optional<std::vector<std::uint8_t>> data;
  std::optional<std::string_view> dataB64;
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

std::uint64_t max_bytes(const InboundFile& f) { return std::uint64_t{f.total_chunks} * fx::kChunkSize; }

// Refuses a new transfer beyond the number under way at once; a begin of an id that
// is registered replaces it.
FileResult<void> room_for(const ReceiveState& state, std::uint64_t id) {
  if (state.files.contains(id)) return {};
  std::size_t active = 0;
  for (const auto& [other, f] : state.files) active += !f.move_failed;
  if (active >= kMaxTransfers) {
    return std::unexpected(FileError::limit("at most " + std::to_string(kMaxTransfers) + " transfers at once"));
  }
  return {};
}

// The bytes the other transfers under way may still write.
std::uint64_t reserved_by_others(const ReceiveState& state, std::uint64_t id) {
  std::uint64_t sum = 0;
  for (const auto& [other, f] : state.files) {
    if (other != id && !f.move_failed) sum += max_bytes(f) - std::min(max_bytes(f), f.bytes_written);
  }
  return sum;
}

FileResult<void> check_free_space(ReceiveDisk& disk, const std::string& dir, std::uint64_t need) {
  auto free = disk.free_bytes(dir);
  if (!free) return std::unexpected(FileError::io(os_error("statvfs", dir, free.error())));
  if (*free < need + kFreeSpaceMargin) {
    return std::unexpected(FileError::limit("not enough free space in " + utf8::lossy(dir) + ": " +
                                            std::to_string(need) + " bytes needed besides " +
                                            std::to_string(kFreeSpaceMargin) + " kept free, " +
                                            std::to_string(*free) + " available"));
  }
  return {};
}

FileResult<bool> receive_begin(FileReceiveStore& store, const PathScope& scope, const FileRxBeginArgs& args) {
  auto id = parse_transfer_id(args.id);
  if (!id) return std::unexpected(id.error());
  if (args.totalChunks > kMaxTotalChunks) {
    return std::unexpected(FileError::limit("total chunks " + std::to_string(args.totalChunks) + " above " +
                                            std::to_string(kMaxTotalChunks)));
  }
  auto temp = receive_folder(scope, args.tempDir);
  if (!temp) return std::unexpected(temp.error());
  auto inbox = receive_folder(scope, args.inboxDir);
  if (!inbox) return std::unexpected(inbox.error());
  InboundFile file;
  file.safe_name = safe_file_name(args.name);
  file.total_chunks = args.totalChunks;
  std::uint64_t need = max_bytes(file);
  {
    auto lock = lock_file_store(store);
    if (!lock) return std::unexpected(lock.error());
    if (auto room = room_for(**lock, *id); !room) return std::unexpected(room.error());
    need += reserved_by_others(**lock, *id);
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
  int fd = ::open(file.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FileError::io(os_error("create", file.part_path, errno)));
  ::close(fd);
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  if (auto room = room_for(state, *id); !room) return std::unexpected(room.error());
  auto [it, fresh] = state.files.try_emplace(*id);
  if (!fresh) state.pending_cost -= it->second.pending_cost;
  it->second = std::move(file);
  return true;
}

// Appends whole chunks at the end of the part file's written bytes; opened on
// first use and closed when the call ends.
class PartAppender {
 public:
  explicit PartAppender(const std::string& path) : path_(path) {}
  PartAppender(const PartAppender&) = delete;
  PartAppender& operator=(const PartAppender&) = delete;
  ~PartAppender() {
    if (fd_ >= 0) ::close(fd_);
  }

  FileResult<void> append(InboundFile& f, std::span<const std::uint8_t> data) {
    if (fd_ < 0) {
      fd_ = ::open(path_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
      if (fd_ < 0) return std::unexpected(FileError::io(os_error("open", path_, errno)));
    }
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::pwrite(fd_, data.data() + done, data.size() - done,
                           static_cast<off_t>(f.bytes_written + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(FileError::io(os_error("write", path_, errno)));
      }
      done += static_cast<std::size_t>(n);
    }
    f.bytes_written += data.size();
    ++f.next_index;
    return {};
  }

 private:
  const std::string& path_;
  int fd_ = -1;
};

// Accepts chunk `idx`; answers the received count. A chunk whose append fails is
// not counted, so that it is asked for again.
FileResult<std::uint32_t> accept_chunk(FileReceiveStore& store, std::uint64_t id, std::uint32_t idx,
                                       std::vector<std::uint8_t>&& data) {
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it == state.files.end()) return std::unexpected(FileError::not_registered(id));
  InboundFile& f = it->second;
  if (idx >= f.total_chunks) return std::unexpected(FileError::chunk_out_of_range(idx, f.total_chunks));
  if (data.size() > fx::kChunkSize) {
    return std::unexpected(FileError::limit("chunk of " + std::to_string(data.size()) + " bytes above the chunk size " +
                                            std::to_string(fx::kChunkSize)));
  }
  if (f.has(idx)) return f.received_count;
  auto recount = [&] { f.received_count = f.next_index + static_cast<std::uint32_t>(f.pending.size()); };
  if (idx > f.next_index) {
    const std::uint64_t cost = data.size() + kPendingChunkOverhead;
    if (state.pending_cost + cost > kMaxPendingBytes) {
      return std::unexpected(FileError::limit("chunks waiting ahead of a gap would pass " +
                                              std::to_string(kMaxPendingBytes) + " bytes; chunk " +
                                              std::to_string(idx) + " refused"));
    }
    f.pending.emplace(idx, std::move(data));
    f.pending_cost += cost;
    state.pending_cost += cost;
    recount();
    return f.received_count;
  }
  PartAppender part(f.part_path);
  auto written = part.append(f, data);
  while (written && !f.pending.empty() && f.pending.begin()->first == f.next_index) {
    auto node = f.pending.extract(f.pending.begin());
    const std::uint64_t cost = node.mapped().size() + kPendingChunkOverhead;
    f.pending_cost -= cost;
    state.pending_cost -= cost;
    written = part.append(f, node.mapped());
  }
  recount();
  if (!written) return std::unexpected(written.error());
  return f.received_count;
}

// Drops whatever a failed append may have left past the whole chunks.
FileResult<void> cut_to_whole_chunks(const InboundFile& f) {
  int fd = ::open(f.part_path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(FileError::io(os_error("open", f.part_path, errno)));
  int rc = ::ftruncate(fd, static_cast<off_t>(f.bytes_written));
  int err = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(FileError::io(os_error("truncate", f.part_path, err)));
  return {};
}

std::string incomplete_text(const std::vector<std::uint32_t>& missing) {
  std::string out = "incomplete: missing " + std::to_string(missing.size()) + " chunks (first=[";
  for (std::size_t k = 0; k < missing.size() && k < 8; ++k) {
    if (k) out += ", ";
    out += std::to_string(missing[k]);
  }
  return out + "])";
}

// The completeness test, the move and the removal happen under one lock, so that a
// begin in between cannot slip an incomplete transfer into the inbox. A transfer whose
// move fails stays registered with its part file, so that the failure can be shown
// and the move tried again.
FileResult<std::string> receive_done(FileReceiveStore& store, std::uint64_t id) {
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it == state.files.end()) return std::unexpected(FileError::not_registered(id));
  InboundFile& f = it->second;
  auto missing = missing_of(f);
  if (!missing.empty()) return std::unexpected(FileError::record_build(incomplete_text(missing)));
  FileResult<std::string> placed;
  if (auto cut = cut_to_whole_chunks(f); !cut) {
    placed = std::unexpected(cut.error());
  } else {
    placed = place_in_inbox(store.disk(), f.part_path, f.inbox_dir, f.safe_name);
  }
  if (!placed) {
    f.move_failed = true;
    return std::unexpected(placed.error());
  }
  state.pending_cost -= f.pending_cost;
  state.files.erase(it);
  return utf8::lossy(*placed);
}

bool receive_cancel(FileReceiveStore& store, std::uint64_t id) {
  auto lock = lock_file_store(store);
  if (!lock) return false;
  ReceiveState& state = **lock;
  auto node = state.files.extract(id);
  if (!node) return false;
  state.pending_cost -= node.mapped().pending_cost;
  ::unlink(node.mapped().part_path.c_str());
  return true;
}

Reply cmd_begin(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxBeginArgs>());
  log::out("[E2E][FILE-RX] begin id=" + log::text(args.id) + " name=" + log::text(args.name) +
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
  } else if (!base64::decode(*args.dataB64, data, nullptr)) {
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

constexpr CommandSpec kCommands[] = {
    {"file_receive_begin", Mode::Sync, cmd_begin},     {"file_receive_chunk", Mode::Sync, cmd_chunk},
    {"file_receive_done", Mode::Sync, cmd_done},       {"file_receive_missing", Mode::Sync, cmd_missing},
    {"file_receive_cancel", Mode::Sync, cmd_cancel},
};

}  // namespace

std::span<const CommandSpec> file_receive_commands() { return kCommands; }

}  // namespace tv
