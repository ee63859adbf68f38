#include "file_receive.h"
#include "utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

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

struct FileRxChunkArgs {
  std::string id;
  std::uint32_t idx = 0;
  std::vector<std::uint8_t> data;
  static constexpr std::string_view kName = "FileRxChunkArgs";
  static auto fields() {
    return std::tuple{field("id", &FileRxChunkArgs::id), field("idx", &FileRxChunkArgs::idx),
                      field("data", &FileRxChunkArgs::data)};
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

FileResult<void> make_dirs(const std::string& dir) {
  if (dir.empty()) return std::unexpected(FileError::io("empty folder path"));
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(FileError::io("create " + utf8::lossy(dir) + ": " + ec.message()));
  return {};
}

FileResult<bool> receive_begin(FileReceiveStore& store, const FileRxBeginArgs& args) {
  auto id = parse_transfer_id(args.id);
  if (!id) return std::unexpected(id.error());
  if (args.totalChunks > kMaxTotalChunks) {
    return std::unexpected(FileError::limit("total chunks " + std::to_string(args.totalChunks) + " above " +
                                            std::to_string(kMaxTotalChunks)));
  }
  if (auto r = make_dirs(args.tempDir); !r) return std::unexpected(r.error());
  if (auto r = make_dirs(args.inboxDir); !r) return std::unexpected(r.error());
  InboundFile file;
  file.part_path = join(args.tempDir, std::to_string(*id) + ".part");
  file.safe_name = safe_file_name(args.name);
  file.inbox_dir = args.inboxDir;
  file.total_chunks = args.totalChunks;
  int fd = ::open(file.part_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(FileError::io(os_error("create", file.part_path, errno)));
  ::close(fd);
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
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
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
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

std::string incomplete_text(const std::vector<std::uint32_t>& missing) {
  std::string out = "incomplete: missing " + std::to_string(missing.size()) + " chunks (first=[";
  for (std::size_t k = 0; k < missing.size() && k < 8; ++k) {
    if (k) out += ", ";
    out += std::to_string(missing[k]);
  }
  return out + "])";
}

// The completeness test and the removal happen under one lock, so that a begin in
// between cannot slip an incomplete transfer into the inbox.
FileResult<std::string> receive_done(FileReceiveStore& store, std::uint64_t id) {
  auto lock = lock_file_store(store);
  if (!lock) return std::unexpected(lock.error());
  ReceiveState& state = **lock;
  auto it = state.files.find(id);
  if (it == state.files.end()) return std::unexpected(FileError::not_registered(id));
  auto missing = missing_of(it->second);
  if (!missing.empty()) return std::unexpected(FileError::record_build(incomplete_text(missing)));
  auto node = state.files.extract(it);
  const InboundFile& f = node.mapped();
  state.pending_cost -= f.pending_cost;
  // Drop whatever a failed append may have left past the whole chunks.
  if (::truncate(f.part_path.c_str(), static_cast<off_t>(f.bytes_written)) != 0) {
    return std::unexpected(FileError::io(os_error("truncate", f.part_path, errno)));
  }
  const std::string target = join(f.inbox_dir, f.safe_name);
  struct stat st;
  if (::stat(target.c_str(), &st) == 0) ::unlink(target.c_str());
  if (::rename(f.part_path.c_str(), target.c_str()) != 0) {
    return std::unexpected(FileError::io(os_error("rename to", target, errno)));
  }
  return utf8::lossy(target);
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
  return reply(receive_begin(env.file_receive, args));
}

Reply cmd_chunk(const Input& in, Env& env) {
  TV_READ(args, in.args<FileRxChunkArgs>());
  auto id = parse_transfer_id(args.id);
  if (!id) return Reply::failure(to_string(id.error()));
  auto count = accept_chunk(env.file_receive, *id, args.idx, std::move(args.data));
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
