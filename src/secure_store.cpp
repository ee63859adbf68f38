#include "secure_store.h"

namespace tv {

std::span<const CommandSpec> secure_store_commands() { return {}; }

}  // namespace tv
