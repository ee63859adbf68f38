// The JSON reader's fast path for long arrays of byte values ("[12,0,255,...]"),
// the one byte field of the command surface that is not base64.
#pragma once

#include <string>

namespace tv::json::detail {

// Reads an array of plain integers 0 to 255 whose first element starts at `p` (just
// past the '['): appends the values to `out` and answers the position past the ']'.
// Anything else (white space aside) answers nullptr, leaving the reading of the
// array, or the report of its fault, to the general path. The scan may look up to
// three bytes before `p`, and none before `text_begin`.
const char* scan_byte_array(const char* text_begin, const char* p, const char* end, std::string& out);

// Tests: scan with the SSE2 kernel even where AVX2 is there.
void TEST_use_baseline_kernel(bool on);
// Tests: no packing at all, every array takes the general path.
void TEST_disable(bool on);

}  // namespace tv::json::detail
