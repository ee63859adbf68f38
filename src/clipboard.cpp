#include "clipboard.h"

namespace tv {

std::span<const CommandSpec> clipboard_commands() { return {}; }

}  // namespace tv
