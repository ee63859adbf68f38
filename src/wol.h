#pragma once

#include <span>

#include "command.h"

namespace tv {



std::span<const CommandSpec> wol_commands();

}  // namespace tv
