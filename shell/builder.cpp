/*
 * Assembles the app from the collected plugins, stores and handler, shows it to on_ready, then
 * stays in the host that the launch options choose.
 */
#include "builder.h"

#include "hosts/hosts.h"
#include "plugins.h"

namespace tv::shell {

HostResult Builder::run(AppContext context, const std::function<void(App&)>& on_ready) {
  App app(std::move(context), plugins_, stores_, handler_);
  if (on_ready) on_ready(app);
  if (launch_options().host == LaunchOptions::HostKind::Stdio) {
    if (auto status = run_stdio_host(app)) return *status;
    return std::unexpected(std::string("the command surface could not run"));
  }
  return run_chromium_host(app);
}

}  // namespace tv::shell
