// Sending files: the registered outbound files and the send-side commands.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>

#include "src/command.h"
#include "src/file_error.h"
#include "src/store.h"

namespace tv {

struct OutboundFile {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
  std::uint32_t total_chunks = 0;
};

// Transfer id -> the file registered for it; at most one entry per id.
class FileSendStore : public Guarded<std::unordered_map<std::uint64_t, OutboundFile>> {};

// file_send_begin, _chunk, _done, _finish, file_parse_resume, file_encrypt_plain.
std::span<const CommandSpec> file_send_commands();

}  // namespace tv
