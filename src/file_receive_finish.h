// The end of an inbound transfer: done moves the finished part file into the inbox,
// cancel drops the transfer with its part file.
#pragma once

#include <cstdint>
#include <string>

#include "src/file_receive.h"

namespace tv {

// Checks that every chunk came and that they make one file; then moves the part file
// into the inbox without holding the store's lock. Answers the path.
FileResult<std::string> receive_done(FileReceiveStore& store, std::uint64_t id);

// Whether a transfer was removed.
bool receive_cancel(FileReceiveStore& store, std::uint64_t id);

}  // namespace tv
