#include "file_xfer.h"

namespace tv {

std::span<const CommandSpec> file_xfer_commands() { return {}; }

}  // namespace tv
