#pragma once

#include <span>

#include "command.h"

namespace tv {

class ControlledStore {};

std::span<const CommandSpec> controlled_commands();

}  // namespace tv
