#pragma once

#include <span>

#include "command.h"

namespace tv {

class SessionStore {};

std::span<const CommandSpec> e2e_commands();

}  // namespace tv
