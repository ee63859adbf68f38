/*
 * Builds the four records of a file transfer and reads the resume record back. Each starts with a
 * type byte; meta goes on with JSON, while the others carry the file id in bytes 1 to 8 and then
 * their own fields, in big-endian order. The id depends only on name and size, so offering the
 * same file again gives the same id, and a resume record's list of chunk indices can be matched to
 * it. Nothing is stored between calls.
 */
#include "apps/shared/src/file_xfer.h"

#include <sodium.h>

#include "src/base/json.h"
#include "src/base/utf8.h"

namespace tv::file_xfer {

void put_u64(std::uint8_t* out, std::uint64_t v) {
  // Works back from the last byte, taking the low byte first: 0x0102 puts 02 in out[7], 01 in
  // out[6] and zeros before them. `out` needs room for 8 bytes.
  for (int k = 7; k >= 0; --k) {
    out[k] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

void put_u32(std::uint8_t* out, std::uint32_t v) {
  for (int k = 3; k >= 0; --k) {
    out[k] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

std::uint64_t get_u64(const std::uint8_t* in) {
  std::uint64_t v = 0;
  for (int k = 0; k < 8; ++k) v = (v << 8) | in[k];
  return v;
}

std::uint32_t get_u32(const std::uint8_t* in) {
  std::uint32_t v = 0;
  for (int k = 0; k < 4; ++k) v = (v << 8) | in[k];
  return v;
}

// The contents are not hashed, so two files that share name and size also share an id.
std::uint64_t stable_file_id(std::string_view name, std::uint64_t size) {
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char*>(name.data()), name.size());
  std::uint8_t tail[9];
  tail[0] = '|';
  put_u64(tail + 1, size);
  crypto_hash_sha256_update(&st, tail, sizeof tail);
  std::uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  return get_u64(digest);
}

std::optional<std::uint32_t> chunk_count(std::uint64_t size) {
  // Rounds up by testing the remainder, since adding kChunkSize - 1 first could overflow near the
  // 64-bit limit: 32768 gives 1 and 32769 gives 2.
  std::uint64_t n = size / kChunkSize + (size % kChunkSize != 0);
  // An empty file still counts as one chunk, so the result is never 0.
  if (n == 0) n = 1;
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

std::string meta_json(const FileMeta& meta) {
  json::Writer w;
  w.begin_object();
  w.key("id");
  w.u64(meta.id);
  w.key("name");
  w.string(meta.name);
  w.key("size");
  w.u64(meta.size);
  w.key("total_chunks");
  w.u64(meta.total_chunks);
  w.end_object();
  return w.take();
}

std::expected<Bytes, std::string> build_meta_record(std::uint64_t id, std::string_view name, std::uint64_t size,
                                                    std::uint32_t total_chunks) {
  if (name.empty()) return std::unexpected("empty file name");
  // The limit counts the raw bytes of the name; JSON escaping may make the record longer.
  if (name.size() > kMaxNameBytes) return std::unexpected("file name too long");
  // A JSON text is UTF-8; a name that is not cannot be written.
  if (!utf8::valid(name)) return std::unexpected("meta json: file name is not valid UTF-8");
  std::string text = meta_json(FileMeta{id, std::string(name), size, total_chunks});
  Bytes out;
  out.reserve(1 + text.size());
  out.push_back(kMeta);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

// Bytes from 13 on are left alone, so the chunk's data may already be in the buffer.
void write_chunk_header(std::uint8_t* out, std::uint64_t id, std::uint32_t idx) {
  out[0] = kChunk;
  put_u64(out + 1, id);
  put_u32(out + 9, idx);
}

Bytes build_chunk_record(std::uint64_t id, std::uint32_t idx, std::span<const std::uint8_t> data) {
  Bytes out(kChunkHeaderSize + data.size());
  write_chunk_header(out.data(), id, idx);
  if (!data.empty()) std::copy(data.begin(), data.end(), out.begin() + kChunkHeaderSize);
  return out;
}

Bytes build_done_record(std::uint64_t id) {
  Bytes out(kDoneRecordSize);
  out[0] = kDone;
  put_u64(out.data() + 1, id);
  return out;
}

// Three missing chunks give 13 + 4 * 3 = 25 bytes, with 3 in the count field at bytes 9 to 12.
Bytes build_resume_record(std::uint64_t id, std::span<const std::uint32_t> missing) {
  Bytes out(kResumeHeaderSize + 4 * missing.size());
  out[0] = kResume;
  put_u64(out.data() + 1, id);
  put_u32(out.data() + 9, static_cast<std::uint32_t>(missing.size()));
  std::uint8_t* p = out.data() + kResumeHeaderSize;
  for (std::uint32_t idx : missing) {
    put_u32(p, idx);
    p += 4;
  }
  return out;
}

std::expected<ResumeRecord, std::string> parse_resume_record(std::span<const std::uint8_t> record) {
  if (record.empty() || record[0] != kResume) return std::unexpected("not a RESUME record");
  if (record.size() < kResumeHeaderSize) return std::unexpected("RESUME header too short");
  std::uint32_t count = get_u32(record.data() + 9);
  // The header check above keeps this subtraction from wrapping.
  std::uint64_t body = record.size() - kResumeHeaderSize;
  // The product is taken in 64 bits: in 32 bits a count of 0x40000000 would come to 0 and match an
  // empty body.
  std::uint64_t want = 4ULL * count;
  if (body != want) {
    return std::unexpected("RESUME body size " + std::to_string(body) + " != count*4 (" + std::to_string(want) +
                           ")");
  }
  ResumeRecord out;
  out.id = get_u64(record.data() + 1);
  // Done after the size check, so the allocation is bounded by the bytes actually received, not by
  // the count field alone.
  out.missing.resize(count);
  for (std::uint32_t k = 0; k < count; ++k) out.missing[k] = get_u32(record.data() + kResumeHeaderSize + 4 * k);
  return out;
}

}  // namespace tv::file_xfer
