/*
 * Runs JavaScript in the attached page over DevTools and gives the value back as JSON text, or an
 * error text. Both public methods read the session once, refuse to go on without one, and end in
 * the same evaluate step. They differ in the execution context: one leaves it to the browser's
 * default, the other first finds the main frame and creates an isolated world in it. Script
 * exceptions and failed DevTools calls reach the caller through the same error channel.
 */
#include "shell/hosts/chromium/page_eval.h"

namespace tv::shell::chromium {

// Empty means that nothing was thrown, also for a null result. A thrown value without a
// description, such as a plain string, falls back to the general text and then to a fixed one, so
// a throw never looks like success.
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
  return evaluate(s, expression, std::nullopt, timeout);
}

std::expected<std::string, std::string> PageEval::isolated_value(std::string_view expression,
                                                                 std::chrono::milliseconds timeout) const {
  std::string s = session ? session() : std::string();
  if (!devtools || s.empty()) return std::unexpected(std::string("the page is not ready"));
  // The root of the frame tree is the page's main frame. The caller's timeout is passed on to the
  // evaluation only, not to this call or the next.
  auto tree = devtools->call("Page.getFrameTree", "{}", s);
  if (!tree) return std::unexpected(tree.error());
  const json::Value* frame_tree = tree->result() ? tree->result()->find("frameTree") : nullptr;
  std::string_view frame = Message::text(frame_tree ? frame_tree->find("frame") : nullptr, "id");
  if (frame.empty()) return std::unexpected(std::string("the page has no frame"));
  json::Writer w;
  w.begin_object();
  w.key("frameId");
  w.string(frame);
  w.key("worldName");
  w.string("telvane-host");
  w.end_object();
  auto world = devtools->call("Page.createIsolatedWorld", w.str(), s);
  if (!world) return std::unexpected(world.error());
  const json::Value* id = world->result() ? world->result()->find("executionContextId") : nullptr;
  // The parser keeps signed and unsigned integers in different fields, so the kind decides which
  // one is read below.
  if (!id || id->kind != json::Kind::Number || id->num == json::NumKind::Float) {
    return std::unexpected(std::string("no isolated world"));
  }
  const int context = id->num == json::NumKind::Signed ? static_cast<int>(id->i) : static_cast<int>(id->u);
  return evaluate(s, expression, context, timeout);
}

std::expected<std::string, std::string> PageEval::evaluate(const std::string& s, std::string_view expression,
                                                           std::optional<int> context,
                                                           std::chrono::milliseconds timeout) const {
  json::Writer w;
  w.begin_object();
  w.key("expression");
  w.string(expression);
  if (context) {
    w.key("contextId");
    w.i64(*context);
  }
  w.key("awaitPromise");
  w.boolean(true);
  // Without this an object or array would come back as a remote handle with no value to read.
  w.key("returnByValue");
  w.boolean(true);
  w.end_object();
  auto m = devtools->call("Runtime.evaluate", w.str(), s, timeout);
  if (!m) return std::unexpected(m.error());
  const json::Value* result = m->result();
  // Checked before the value, because a reply to a throwing expression carries a result too: the
  // thrown object.
  if (auto e = exception_text(result); !e.empty()) return std::unexpected(e);
  const json::Value* remote = result ? result->find("result") : nullptr;
  const json::Value* value = remote ? remote->find("value") : nullptr;
  // An expression that yields undefined has no value member; it is reported as JSON null.
  if (!value) return std::string("null");
  json::Writer out;
  json::write_value(out, *value);
  return out.take();
}

}  // namespace tv::shell::chromium
