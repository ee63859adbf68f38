// UTF-8 checks for texts that come from the system (environment, paths, keyrings).
#pragma once

#include <string>
#include <string_view>

namespace tv::utf8 {

// Length of the valid sequence at the start of `s`, or 0 when it is not one.
std::size_t sequence_length(std::string_view s);

bool valid(std::string_view s);

// `s` with every byte that does not start a valid sequence replaced by U+FFFD.
std::string lossy(std::string_view s);

}  // namespace tv::utf8
