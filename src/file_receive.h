// Receiving files: transfers being assembled in their part files, and the
// receive-side commands.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/command.h"
#include "src/file_error.h"
#include "src/file_receive_disk.h"
#include "src/path_scope.h"
#include "src/store.h"

namespace tv {

// The inbox folder's name, under the data or the download folder.
inline constexpr std::string_view kInboxFolder = "Telvane-Inbox";

// What a peer can make this side hold: the chunks one transfer may announce
// (64 GiB of 32 KiB chunks; the missing list and its resume record grow with it)
// and the bytes waiting ahead of gaps, over all transfers.
inline constexpr std::uint32_t kMaxTotalChunks = 1u << 21;
inline constexpr std::uint64_t kMaxPendingBytes = 64ull << 20;
// What one waiting chunk costs besides its bytes, so that empty chunks count too.
inline constexpr std::uint64_t kPendingChunkOverhead = 64;
// Transfers being received at once.
inline constexpr std::size_t kMaxTransfers = 8;
// What a begin leaves free on the disk of the inbox and of the temporary folder, beyond
// every byte the transfers under way may still write: a thousandth of the disk, within
// these bounds.
inline constexpr std::uint64_t kMinFreeSpaceMargin = 1ull << 20;
inline constexpr std::uint64_t kMaxFreeSpaceMargin = 256ull << 20;
std::uint64_t free_space_margin(std::uint64_t disk_total);

// One transfer being received. The received set is every index below
// `next_index` (written to the part file, in order) plus the keys of `pending`.
struct InboundFile {
  std::string part_path;
  std::string safe_name;
  std::string inbox_dir;
  std::uint32_t total_chunks = 0;
  std::optional<std::uint64_t> size;  // as announced, when the page passed it
  std::map<std::uint32_t, std::vector<std::uint8_t>> pending;
  std::uint32_t next_index = 0;
  std::uint32_t received_count = 0;
  std::uint64_t bytes_written = 0;  // the part file's length of whole chunks
  std::uint64_t pending_cost = 0;
  // The first chunk written shorter than the chunk size (the file's end, or where it
  // shrank while it was sent), and the first non-empty chunk written after it: then the
  // chunks are not one file.
  std::optional<std::uint32_t> short_chunk;
  std::optional<std::uint32_t> after_short;
  // Complete, but the move into the inbox failed: the part file waits for another
  // done, a cancel or a new begin, and no longer counts as under way.
  bool move_failed = false;
  // A done is moving the part file into the inbox, without the store's lock.
  bool moving = false;
  // Cancelled while moving: a failed move deletes the part file instead of keeping it.
  bool cancelled = false;

  bool has(std::uint32_t idx) const { return idx < next_index || pending.contains(idx); }
  // The indices not yet received, ascending.
  std::vector<std::uint32_t> missing() const;
  // The most bytes the transfer may write: the announced size, else every chunk whole.
  std::uint64_t max_bytes() const;
};

// Ids whose files were saved lately, so that a repeated done can be told from an unknown id.
inline constexpr std::size_t kRememberedSaved = 64;

struct ReceiveState {
  using Files = std::unordered_map<std::uint64_t, InboundFile>;
  Files files;
  std::uint64_t pending_cost = 0;  // sum over all transfers
  std::set<std::string> swept;     // temporary folders and inboxes cleared of what earlier runs left
  std::deque<std::uint64_t> saved; // newest last

  // Forgets the transfer and deletes its part file (not while it is moving).
  void drop(Files::iterator it);
};

class FileReceiveStore : public Guarded<ReceiveState> {
 public:
  // The indices not yet received, ascending.
  FileResult<std::vector<std::uint32_t>> missing_chunks(std::uint64_t id);

  ReceiveDisk& disk() { return *disk_; }
  // Tests: another disk (null puts the system's back). Set before any command runs.
  void use_disk(ReceiveDisk* disk) { disk_ = disk ? disk : &ReceiveDisk::system(); }

 private:
  ReceiveDisk* disk_ = &ReceiveDisk::system();
};

// The name a received file gets in the inbox: never a path, never a control or
// format character, at most 255 bytes, never "", "." or "..".
std::string safe_file_name(std::string_view name);

// Saves an image from the peer's clipboard into `inbox_dir` under `name` made safe, with
// the bounds of received files (size, free space besides the transfers under way);
// never replaces a file. Answers the path.
FileResult<std::string> save_into_inbox(FileReceiveStore& store, const PathScope& scope, const std::string& inbox_dir,
                                        std::string_view name, std::span<const std::uint8_t> bytes);

// file_receive_begin, _chunk, _missing, _done, _cancel, _reset.
std::span<const CommandSpec> file_receive_commands();

}  // namespace tv
