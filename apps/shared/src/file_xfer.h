// File records: what travels in FILE frames, written and read the same way by
// both ends. Integers are unsigned and big-endian; a record is the whole
// plaintext of its frame.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tv::file_xfer {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kChunkSize = 32768;
inline constexpr std::size_t kMaxNameBytes = 4096;

enum RecordType : std::uint8_t { kMeta = 1, kChunk = 2, kDone = 3, kResume = 4 };

// Type byte, id and chunk index in front of a chunk's bytes.
inline constexpr std::size_t kChunkHeaderSize = 13;
inline constexpr std::size_t kDoneRecordSize = 9;
inline constexpr std::size_t kResumeHeaderSize = 13;

// First 8 bytes (big-endian) of SHA-256(name | '|' | size as 8 bytes big-endian).
std::uint64_t stable_file_id(std::string_view name, std::uint64_t size);

// ceil(size / 32768), at least 1; none when that does not fit 32 bits.
std::optional<std::uint32_t> chunk_count(std::uint64_t size);

// The meta record's JSON object.
struct FileMeta {
  std::uint64_t id = 0;
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t total_chunks = 0;
};

std::string meta_json(const FileMeta& meta);

std::expected<Bytes, std::string> build_meta_record(std::uint64_t id, std::string_view name, std::uint64_t size,
                                                    std::uint32_t total_chunks);

// Writes the 13-byte chunk header into `out`.
void write_chunk_header(std::uint8_t* out, std::uint64_t id, std::uint32_t idx);
Bytes build_chunk_record(std::uint64_t id, std::uint32_t idx, std::span<const std::uint8_t> data);
Bytes build_done_record(std::uint64_t id);
// Lists the indices as given: no sorting, duplicates kept.
Bytes build_resume_record(std::uint64_t id, std::span<const std::uint32_t> missing);

struct ResumeRecord {
  std::uint64_t id = 0;
  std::vector<std::uint32_t> missing;
};

std::expected<ResumeRecord, std::string> parse_resume_record(std::span<const std::uint8_t> record);

// Big-endian helpers shared by the record code and its readers.
void put_u64(std::uint8_t* out, std::uint64_t v);
void put_u32(std::uint8_t* out, std::uint32_t v);
std::uint64_t get_u64(const std::uint8_t* in);
std::uint32_t get_u32(const std::uint8_t* in);

}  // namespace tv::file_xfer
