// File transfer: sending files chunk by chunk as sealed FILE records,
// receiving the peer's files into the inbox, and the folder listings.
#pragma once

#include <span>

#include "command.h"
#include "file_error.h"
#include "file_listing.h"
#include "file_receive.h"
#include "file_send.h"

namespace tv {

std::span<const CommandSpec> file_xfer_commands();

}  // namespace tv
