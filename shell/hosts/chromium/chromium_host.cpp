// The desktop window: Chromium as the web view, driven over the DevTools pipe.
#include "../../../src/log.h"
#include "../hosts.h"

namespace tv::shell {

std::optional<int> run_chromium_host(App&) {
  log::err("[shell] the window host is not available in this build; use --ipc-stdio");
  return std::nullopt;
}

}  // namespace tv::shell
