// Credential entries held in process memory.
#include <map>
#include <mutex>

#include "src/base/utf8.h"
#include "src/secure_store.h"

namespace tv {

namespace {

// All three operations hold one mutex for their whole body, so they can be called from several
// threads. Entries live only as long as this object.
class MemoryCredentials final : public CredentialBackend {
 public:
  std::expected<std::optional<std::string>, CredentialError> get(std::string_view key) override {
    std::lock_guard g(mu_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::optional<std::string>{};
    // set() accepts any bytes, so text that is not valid UTF-8 is first reported here, on reading.
    if (!utf8::valid(it->second)) return std::unexpected(CredentialError::invalid_text());
    return std::optional<std::string>(it->second);
  }

  std::expected<void, CredentialError> set(std::string_view key, std::string_view value) override {
    std::lock_guard g(mu_);
    entries_.insert_or_assign(std::string(key), std::string(value));
    return {};
  }

  std::expected<void, CredentialError> remove(std::string_view key) override {
    std::lock_guard g(mu_);
    // Removing an absent key counts as success.
    if (auto it = entries_.find(key); it != entries_.end()) entries_.erase(it);
    return {};
  }

 private:
  std::mutex mu_;  // guards entries_
  // std::less<> lets find() compare a string_view directly, without building a std::string for
  // each lookup.
  std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace

std::unique_ptr<CredentialBackend> make_memory_credentials() { return std::make_unique<MemoryCredentials>(); }

}  // namespace tv
