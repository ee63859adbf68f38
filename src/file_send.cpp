/*
 * Registers an outbound file and then serves it piece by piece as sealed FILE frames.
 * file_send_begin checks and measures the file, stores its path and chunk count under a transfer
 * id, and answers the sealed meta record; the chunk and done commands look that entry up by id,
 * and finish erases it. No file stays open between calls, so the guarded store is the only state
 * the commands share here. A resume record from the peer is checked against the same entry before
 * it is fully decoded.
 */
#include "src/file_send.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "apps/shared/src/file_xfer.h"
#include "src/base/base64.h"
#include "src/base/utf8.h"
#include "src/e2e.h"
#include "src/env.h"

namespace tv {

namespace fx = file_xfer;

namespace {

struct FileBeginArgs {
  std::string sessionId;
  std::string path;
  static constexpr std::string_view kName = "FileBeginArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &FileBeginArgs::sessionId), field("path", &FileBeginArgs::path)};
  }
};

// Here `idx` counts from 0 and is checked against the registered chunk count before the file is
// opened.
struct FileChunkArgs {
  std::string sessionId;
  std::string id;
  std::uint32_t idx = 0;
  static constexpr std::string_view kName = "FileChunkArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &FileChunkArgs::sessionId), field("id", &FileChunkArgs::id),
                      field("idx", &FileChunkArgs::idx)};
  }
};

struct FileDoneArgs {
  std::string sessionId;
  std::string id;
  static constexpr std::string_view kName = "FileDoneArgs";
  static auto fields() { return std::tuple{field("sessionId", &FileDoneArgs::sessionId), field("id", &FileDoneArgs::id)}; }
};

struct FileFinishArgs {
  std::string id;
  static constexpr std::string_view kName = "FileFinishArgs";
  static auto fields() { return std::tuple{field("id", &FileFinishArgs::id)}; }
};

// A ByteField arrives either as raw bytes or as base64 text, despite the B64 in the name;
// decode_prefix handles the two apart.
struct FileParseResumeArgs {
  ByteField recordB64;
  static constexpr std::string_view kName = "FileParseResumeArgs";
  static auto fields() { return std::tuple{field("recordB64", &FileParseResumeArgs::recordB64)}; }
};

struct FileEncryptPlainArgs {
  std::string sessionId;
  ByteField plainB64;
  static constexpr std::string_view kName = "FileEncryptPlainArgs";
  static auto fields() {
    return std::tuple{field("sessionId", &FileEncryptPlainArgs::sessionId),
                      field("plainB64", &FileEncryptPlainArgs::plainB64)};
  }
};

// The id is written as decimal text because a 64-bit value can lie above 2^53, where a JavaScript
// number is no longer exact. The meta frame is base64 even for a binary call, since send_begin
// seals with the default form.
struct FileBegin {
  std::string id;
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t totalChunks = 0;
  std::string metaWireB64;
  static constexpr std::string_view kName = "FileBegin";
  static auto fields() {
    return std::tuple{field("id", &FileBegin::id), field("name", &FileBegin::name), field("size", &FileBegin::size),
                      field("totalChunks", &FileBegin::totalChunks), field("metaWireB64", &FileBegin::metaWireB64)};
  }
};

struct ResumeParsed {
  std::string id;
  std::vector<std::uint32_t> missing;
  static constexpr std::string_view kName = "ResumeParsed";
  static auto fields() { return std::tuple{field("id", &ResumeParsed::id), field("missing", &ResumeParsed::missing)}; }
};

// Seals one record as a FILE frame of the session: its base64 text, or its bytes (Raw).
FileResult<std::string> seal(Env& env, const std::string& session_id, std::span<const std::uint8_t> record,
                             FrameForm form = FrameForm::Base64) {
  // With FrameForm::Raw the string carries arbitrary bytes, zero bytes included, so callers must
  // go by its size and not treat it as C text.
  auto frame = encrypt_file_record(env.sessions, session_id, record, form);
  if (!frame) return std::unexpected(FileError::encrypt(to_string(frame.error())));
  return std::move(*frame);
}

// The form given to seal and the branch taken in frame_reply must come from the same `in`: raw
// bytes put between JSON quotes would not be valid JSON.
FrameForm frame_form(const Input& in) { return in.binary() ? FrameForm::Raw : FrameForm::Base64; }

// A frame as the command's answer: the bytes themselves for a binary call, else a JSON
// string of the base64 text (which needs no escaping).
Reply frame_reply(FileResult<std::string>&& frame, const Input& in) {
  if (!frame) return Reply::failure(to_string(frame.error()));
  if (in.binary()) return Reply::bytes(std::move(*frame));
  // The quotes are added to the moved string itself, so abcd becomes "abcd" without building a
  // second large text.
  std::string out = std::move(*frame);
  out.insert(out.begin(), '"');
  out += '"';
  return Reply::success(std::move(out));
}

// A file open for reading, closed on every path.
struct OpenFile {
  // A negative descriptor means that nothing is owned, which is what the destructor tests.
  int fd = -1;
  struct stat st {};
  OpenFile() = default;
  // Taking the descriptor and leaving -1 behind keeps one owner: without the exchange, the
  // destructor of the moved-from object would close the file that the result of open_readable
  // still uses.
  OpenFile(OpenFile&& o) noexcept : fd(std::exchange(o.fd, -1)), st(o.st) {}
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  OpenFile& operator=(OpenFile&&) = delete;
  ~OpenFile() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens `path` when it is a regular file the page may read. Opening never blocks (a
// FIFO or a device answers at once and is then refused), and the file that was opened
// is checked, not only the path, so a link swapped in meanwhile leads nowhere.
FileResult<OpenFile> open_readable(const PathScope& scope, const std::string& path) {
  // The path is judged before the open, so that a refused path is never opened at all.
  if (auto allowed = scope.check(path, PathScope::Use::Read); !allowed) {
    return std::unexpected(FileError::forbidden(allowed.error()));
  }
  OpenFile f;
  // O_NONBLOCK keeps a FIFO without a writer from holding up the open, and O_NOCTTY keeps a
  // terminal from becoming the controlling one. Neither changes how a regular file is read.
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return std::unexpected(FileError::io(os_error("open", path, errno)));
  // From here on each early return closes the descriptor through OpenFile. fstat asks about the
  // open descriptor, so type and size belong to the file that will be read, even if the path now
  // names another.
  if (::fstat(f.fd, &f.st) != 0) return std::unexpected(FileError::io(os_error("stat", path, errno)));
  // Directories also open with O_RDONLY, so they are refused here along with FIFOs and devices.
  if (!S_ISREG(f.st.st_mode)) return std::unexpected(FileError::io("not a regular file: " + utf8::lossy(path)));
  if (auto inside = scope.check_open(f.fd, path, PathScope::Use::Read); !inside) {
    return std::unexpected(FileError::forbidden(inside.error()));
  }
  return f;
}

FileResult<FileBegin> send_begin(Env& env, const FileBeginArgs& args) {
  struct stat st;
  {
    // Only the stat result leaves this block; the descriptor is closed at its end, and each chunk
    // command opens the path anew.
    auto opened = open_readable(env.paths, args.path);
    if (!opened) return std::unexpected(opened.error());
    st = opened->st;
  }
  OutboundFile file;
  file.path = args.path;
  file.name = last_component_utf8(args.path).value_or("file");
  file.size = static_cast<std::uint64_t>(st.st_size);
  // The chunk count has to fit 32 bits, as chunk indices do; a size without a valid count is
  // refused before anything is registered.
  auto total = fx::chunk_count(file.size);
  if (!total) return std::unexpected(FileError::record_build("file too large: " + std::to_string(file.size) + " bytes"));
  file.total_chunks = *total;
  const std::uint64_t id = fx::stable_file_id(file.name, file.size);
  {
    // The block ends the lock before the meta record is built and sealed. Assigning through the id
    // replaces an entry already held under it, so beginning again does not add a second one.
    auto store = lock_file_store(env.file_send);
    if (!store) return std::unexpected(store.error());
    (**store)[id] = file;
  }
  auto meta = fx::build_meta_record(id, file.name, file.size, file.total_chunks);
  if (!meta) return std::unexpected(FileError::record_build(meta.error()));
  auto frame = seal(env, args.sessionId, *meta);
  if (!frame) return std::unexpected(frame.error());
  return FileBegin{std::to_string(id), file.name, file.size, file.total_chunks, std::move(*frame)};
}

// Reads chunk `idx` of the file into a chunk record: at most 32,768 bytes from its offset.
FileResult<fx::Bytes> read_chunk_record(const PathScope& scope, const std::string& path, std::uint64_t id,
                                        std::uint32_t idx) {
  auto opened = open_readable(scope, path);
  if (!opened) return std::unexpected(opened.error());
  const int fd = opened->fd;
  // Room for a full chunk is made at once, so that the header and the file's bytes land in one
  // buffer; the unused tail is cut off after reading.
  fx::Bytes record(fx::kChunkHeaderSize + fx::kChunkSize);
  fx::write_chunk_header(record.data(), id, idx);
  std::size_t got = 0;
  // The index is widened before the multiplication: chunk 131,072 starts at 4,294,967,296, which
  // no longer fits 32 bits. For a file of 100,000 bytes, chunk 3 starts at 98,304 and holds the
  // last 1,696.
  auto offset = static_cast<off_t>(static_cast<std::uint64_t>(idx) * fx::kChunkSize);
  // pread may return fewer bytes than asked for, so reading goes on from `got` until the chunk is
  // full or the file ends.
  while (got < fx::kChunkSize) {
    ssize_t n = ::pread(fd, record.data() + fx::kChunkHeaderSize + got, fx::kChunkSize - got,
                        offset + static_cast<off_t>(got));
    if (n < 0) {
      // A signal arrived before any byte was read; the same range is asked for again.
      if (errno == EINTR) continue;
      return std::unexpected(FileError::io(os_error("read", path, errno)));
    }
    // The end of the file is not an error: the last chunk is usually short, and a file that shrank
    // since begin gives a short record or one with a header only.
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  // The record's length tells how many bytes the chunk carries, so the zero-filled rest of the
  // buffer must not be sent.
  record.resize(fx::kChunkHeaderSize + got);
  return record;
}

// The registered entry of `id_text`, copied out under the lock.
FileResult<std::pair<std::uint64_t, OutboundFile>> registered(Env& env, std::string_view id_text) {
  // Because the caller gets a copy, disk reads and sealing run without the lock, and a finish that
  // erases the entry meanwhile leaves the copy intact.
  auto id = parse_transfer_id(id_text);
  if (!id) return std::unexpected(id.error());
  auto store = lock_file_store(env.file_send);
  if (!store) return std::unexpected(store.error());
  auto it = (*store)->find(*id);
  if (it == (*store)->end()) return std::unexpected(FileError::not_registered(*id));
  return std::pair{*id, it->second};
}

Reply cmd_begin(const Input& in, Env& env) {
  TV_READ(args, in.args<FileBeginArgs>());
  return reply(send_begin(env, args));
}

// No position is kept between calls, so chunks can be asked for in any order and more than once,
// which is what resending missing ones needs.
Reply cmd_chunk(const Input& in, Env& env) {
  TV_READ(args, in.args<FileChunkArgs>());
  auto entry = registered(env, args.id);
  if (!entry) return Reply::failure(to_string(entry.error()));
  const auto& [id, file] = *entry;
  // With 4 chunks, indices 0 to 3 pass and 4 is refused.
  if (args.idx >= file.total_chunks) {
    return Reply::failure(to_string(FileError::chunk_out_of_range(args.idx, file.total_chunks)));
  }
  // The path scope is checked again for each chunk, not just at begin.
  auto record = read_chunk_record(env.paths, file.path, id, args.idx);
  if (!record) return Reply::failure(to_string(record.error()));
  return frame_reply(seal(env, args.sessionId, *record, frame_form(in)), in);
}

// The entry stays registered after done, so that missing chunks can still be sent until finish
// removes it.
Reply cmd_done(const Input& in, Env& env) {
  TV_READ(args, in.args<FileDoneArgs>());
  auto entry = registered(env, args.id);
  if (!entry) return Reply::failure(to_string(entry.error()));
  return frame_reply(seal(env, args.sessionId, fx::build_done_record(entry->first), frame_form(in)), in);
}

Reply cmd_finish(const Input& in, Env& env) {
  TV_READ(args, in.args<FileFinishArgs>());
  auto id = parse_transfer_id(args.id);
  if (!id) return Reply::failure(to_string(id.error()));
  auto store = lock_file_store(env.file_send);
  if (!store) return Reply::failure(to_string(store.error()));
  // Answers whether an entry was removed: a second finish for the same id gives false, not an
  // error.
  return ok((*store)->erase(*id) > 0);
}

// The first bytes of a byte field, at least `n` of them when it holds that many; for
// base64 text only the groups that hold them are decoded. False when those are not base64.
bool decode_prefix(const ByteField& field, std::size_t n, std::vector<std::uint8_t>& out) {
  if (field.raw) {
    // The minimum is needed because taking more elements than the span holds is undefined
    // behaviour.
    auto bytes = field.bytes().first(std::min(n, field.text.size()));
    out.assign(bytes.begin(), bytes.end());
    return true;
  }
  // Rounds up to whole groups of 4 characters for 3 bytes each: n = 13 needs 5 groups, so 20
  // characters, which yield up to 15 bytes. Callers may therefore get slightly more than `n`.
  const std::size_t chars = (n + 2) / 3 * 4;
  if (field.text.size() <= chars) return base64::decode(field.text, out, nullptr);
  return base64::decode(field.text.substr(0, chars), out, nullptr);
}

// A resume record is read only for a transfer in flight, and only when it lists no more
// indices than that transfer has chunks: the header is judged before the rest is decoded.
Reply cmd_parse_resume(const Input& in, Env& env) {
  TV_READ(args, in.args<FileParseResumeArgs>());
  std::vector<std::uint8_t> bytes;
  if (!decode_prefix(args.recordB64, fx::kResumeHeaderSize, bytes)) {
    return Reply::failure(to_string(FileError::record_build("bad base64")));
  }
  // A prefix that is too short or of another kind goes to the record parser, whose own message
  // becomes the answer.
  if (bytes.size() < fx::kResumeHeaderSize || bytes[0] != fx::kResume) {
    auto parsed = fx::parse_resume_record(bytes);
    if (!parsed) return Reply::failure(to_string(FileError::record_build(parsed.error())));
  } else {
    // Byte 0 is the record kind, bytes 1 to 8 hold the id and bytes 9 to 12 the number of indices.
    const std::uint64_t id = fx::get_u64(bytes.data() + 1);
    const std::uint32_t count = fx::get_u32(bytes.data() + 9);
    auto entry = registered(env, std::to_string(id));
    if (!entry) return Reply::failure(to_string(entry.error()));
    // For a transfer of 4 chunks a count of 4 passes and 5 is refused, so the peer's count cannot
    // make the full decode below larger than the transfer warrants.
    if (count > entry->second.total_chunks) {
      return Reply::failure(to_string(FileError::limit("resume lists " + std::to_string(count) +
                                                       " indices, the transfer has " +
                                                       std::to_string(entry->second.total_chunks) + " chunks")));
    }
  }
  if (!args.recordB64.decode_into(bytes)) {
    return Reply::failure(to_string(FileError::record_build("bad base64")));
  }
  // Single indices are not compared with the transfer here; cmd_chunk refuses one that is out of
  // range when it is asked for.
  auto parsed = fx::parse_resume_record(bytes);
  if (!parsed) return Reply::failure(to_string(FileError::record_build(parsed.error())));
  return ok(ResumeParsed{std::to_string(parsed->id), std::move(parsed->missing)});
}

// Seals bytes the caller supplies as they are, without a registered transfer or a look at their
// content.
Reply cmd_encrypt_plain(const Input& in, Env& env) {
  TV_READ(args, in.args<FileEncryptPlainArgs>());
  std::vector<std::uint8_t> bytes;
  if (!args.plainB64.decode_into(bytes)) {
    return Reply::failure(to_string(FileError::record_build("bad base64 plain")));
  }
  return frame_reply(seal(env, args.sessionId, bytes, frame_form(in)), in);
}

constexpr CommandSpec kCommands[] = {
    {"file_send_begin", Mode::Sync, cmd_begin},
    {"file_send_chunk", Mode::Sync, cmd_chunk},
    {"file_send_done", Mode::Sync, cmd_done},
    {"file_send_finish", Mode::Sync, cmd_finish},
    {"file_parse_resume", Mode::Sync, cmd_parse_resume},
    {"file_encrypt_plain", Mode::Sync, cmd_encrypt_plain},
};

}  // namespace

// The table has static storage, so the span stays valid for the whole run.
std::span<const CommandSpec> file_send_commands() { return kCommands; }

}  // namespace tv
