// The id of a request line, read even where the rest of the line is not valid JSON (bad
// UTF-8, a lone surrogate, a number out of range, a line cut short), so that the answer
// still reaches the caller that waits for it.
#pragma once

#include <optional>
#include <string_view>

namespace tv::shell {

// The text of the first top-level "id" member exactly as sent, when it is a JSON string
// or number by the grammar; none when there is no such member or it cannot be read.
std::optional<std::string_view> request_id(std::string_view line);

}  // namespace tv::shell
