#include "shell/hosts/chromium/page_eval.h"

namespace tv::shell::chromium {

std::string exception_text(const json::Value* result) {
  const json::Value* details = result ? result->find("exceptionDetails") : nullptr;
  if (!details) return {};
  const json::Value* exception = details->find("exception");
  std::string_view description = Message::text(exception, "description");
  if (!description.empty()) {
    // The first line: "NotAllowedError: Document is not focused." without the stack.
    return std::string(description.substr(0, description.find('\n')));
  }
  std::string_view text = Message::text(details, "text");
  return text.empty() ? std::string("evaluation failed") : std::string(text);
}

std::expected<std::string, std::string> PageEval::value(std::string_view expression,
                                                        std::chrono::milliseconds timeout) const {
  std::string s = session ? session() : std::string();
  if (!devtools || s.empty()) return std::unexpected(std::string("the page is not ready"));
  json::Writer w;
  w.begin_object();
  w.key("expression");
  w.string(expression);
  w.key("awaitPromise");
  w.boolean(true);
  w.key("returnByValue");
  w.boolean(true);
  w.end_object();
  auto m = devtools->call("Runtime.evaluate", w.str(), s, timeout);
  if (!m) return std::unexpected(m.error());
  const json::Value* result = m->result();
  if (auto e = exception_text(result); !e.empty()) return std::unexpected(e);
  const json::Value* remote = result ? result->find("result") : nullptr;
  const json::Value* value = remote ? remote->find("value") : nullptr;
  if (!value) return std::string("null");
  json::Writer out;
  json::write_value(out, *value);
  return out.take();
}

}  // namespace tv::shell::chromium
