// The app view never leaves the application's origin: what the window host does with
// each paused request and each new window the page asks for.
#pragma once

#include <string_view>

namespace tv::shell::chromium {

enum class RequestAction {
  Serve,               // from the embedded assets
  Continue,            // not ours to stop (a request the page may make, such as to the service)
  Refuse,              // fails; nothing loads
  RefuseOpenOutside,   // fails, and the address goes to the desktop's browser
};

struct PausedRequest {
  std::string_view url;
  std::string_view resource_type;  // "Document" for a navigation
  bool top_frame = false;          // the app view itself, not a frame inside it
  bool from_app_view = false;      // not from a window the page opened
};

RequestAction request_action(const PausedRequest& r, std::string_view origin);

// A new window the page asked for (a link to a new window, window.open): true when its
// address goes to the desktop's browser. It never opens as a window of the web view.
bool open_window_outside(std::string_view url, bool user_gesture, std::string_view origin);

}  // namespace tv::shell::chromium
