// File transfer: sending files chunk by chunk as sealed FILE records,
// receiving the peer's files into the inbox, and the folder listings.
#pragma once

#include <span>

#include "src/command.h"
#include "src/file_error.h"
#include "src/file_listing.h"
#include "src/file_receive.h"
#include "src/file_send.h"

namespace tv {

std::span<const CommandSpec> file_xfer_commands();

}  // namespace tv
