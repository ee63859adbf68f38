#pragma once

#include <span>

#include "command.h"

namespace tv {



std::span<const CommandSpec> secure_store_commands();

}  // namespace tv
