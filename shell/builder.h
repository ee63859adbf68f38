// The application builder: plugins, managed stores and the invoke handler,
// then the host that runs the window (or the stdio command surface).
#pragma once

#include <functional>
#include <memory>
#include <typeindex>
#include <vector>

#include "app.h"
#include "hosts/hosts.h"

namespace tv::shell {

class Builder {
 public:
  Builder& plugin(std::shared_ptr<Plugin> p) {
    plugins_.push_back(std::move(p));
    return *this;
  }
  template <class T>
  Builder& manage(std::shared_ptr<T> store) {
    stores_.emplace_back(std::type_index(typeid(T)), std::static_pointer_cast<void>(std::move(store)));
    return *this;
  }
  Builder& invoke_handler(InvokeHandler h) {
    handler_ = std::move(h);
    return *this;
  }
  // Runs on the calling thread until the host ends; `on_ready` sees the app before the
  // host starts. Answers the host's exit status, or why running failed.
  HostResult run(AppContext context, const std::function<void(App&)>& on_ready = {});

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> stores_;
  InvokeHandler handler_;
};

}  // namespace tv::shell
