// The JSON reader with and without the packed path for byte arrays must agree on every
// text: the same error, or the same value written back. Input: one control byte (bit 0
// picks the SSE2 kernel, bit 1 wraps the array in an object, bit 2 reads the rest as
// elements: a byte below 0xF0 is that number, the others odd tokens), then the body;
// otherwise the body is repeated as the array's elements so that arrays get long.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "src/base/json.h"
#include "src/base/json_bytes.h"

namespace {

std::string outcome(const std::string& text) {
  std::string error;
  auto doc = tv::json::parse(text, &error);
  if (!doc) return "error: " + error;
  tv::json::Writer w;
  tv::json::write_value(w, doc->root());
  return w.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t control = data[0];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string text = "[";
  if (control & 4) {
    static const char* const odd[] = {"01", "256", " 7", "", "1000", "-1", "1.5", "\n8", "0", "999", "00", "2 ", "]"};
    for (std::size_t k = 0; k < body.size(); ++k) {
      if (k) text += ',';
      auto b = static_cast<unsigned char>(body[k]);
      text += b < 0xF0 ? std::to_string(b) : odd[(b - 0xF0) % (sizeof odd / sizeof *odd)];
    }
  } else {
    text += body;
    for (int k = 0; k < 40 && !body.empty(); ++k) text += "," + body;
  }
  text += "]";
  if (control & 2) text = R"({"id":"1","data":)" + text + "}";
  tv::json::detail::TEST_use_baseline_kernel(control & 1);
  tv::json::detail::TEST_disable(false);
  const std::string fast = outcome(text);
  tv::json::detail::TEST_disable(true);
  const std::string plain = outcome(text);
  tv::json::detail::TEST_disable(false);
  if (fast != plain) std::abort();
  return 0;
}
