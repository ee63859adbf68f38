#pragma once

#include <span>

#include "command.h"

namespace tv {

class FileSendStore {};
class FileReceiveStore {};

std::span<const CommandSpec> file_xfer_commands();

}  // namespace tv
