#include "wol.h"

namespace tv {

std::span<const CommandSpec> wol_commands() { return {}; }

}  // namespace tv
