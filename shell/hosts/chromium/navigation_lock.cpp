#include "navigation_lock.h"

#include "../../opener.h"
#include "requests.h"

namespace tv::shell::chromium {

namespace {

bool outside_web_address(std::string_view url, std::string_view origin) {
  return is_web_address(url) && !path_on_origin(url, origin);
}

}  // namespace

RequestAction request_action(const PausedRequest& r, std::string_view origin) {
  // Only the app view is served; a window the page opened gets nothing.
  if (!r.from_app_view) return RequestAction::Refuse;
  if (path_on_origin(r.url, origin)) return RequestAction::Serve;
  if (r.resource_type != "Document") return RequestAction::Continue;
  return r.top_frame && outside_web_address(r.url, origin) ? RequestAction::RefuseOpenOutside : RequestAction::Refuse;
}

bool open_window_outside(std::string_view url, bool user_gesture, std::string_view origin) {
  // Without a gesture the web view's own popup blocker refuses the window; so do we.
  return user_gesture && outside_web_address(url, origin);
}

}  // namespace tv::shell::chromium
