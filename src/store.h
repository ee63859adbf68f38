// A managed store: state behind its own mutex.
//
// A command body that throws while holding the lock leaves the store
// "poisoned": every later lock() answers nothing, and the command reports the
// module's "internal lock poisoned" text.
#pragma once

#include <exception>
#include <mutex>
#include <optional>

namespace tv {

template <class T>
class Guarded {
 public:
  class Lock {
   public:
    Lock(Lock&& o) noexcept : owner_(o.owner_), exceptions_(o.exceptions_) { o.owner_ = nullptr; }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;
    Lock& operator=(Lock&&) = delete;
    ~Lock() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > exceptions_) owner_->poisoned_ = true;
      owner_->mu_.unlock();
    }
    T& operator*() const { return owner_->state_; }
    T* operator->() const { return &owner_->state_; }

   private:
    friend class Guarded;
    explicit Lock(Guarded* g) : owner_(g), exceptions_(std::uncaught_exceptions()) {}
    Guarded* owner_;
    int exceptions_;
  };

  // The state, or nothing when an earlier command failed while holding the lock.
  std::optional<Lock> lock() {
    mu_.lock();
    if (poisoned_) {
      mu_.unlock();
      return std::nullopt;
    }
    return Lock(this);
  }

  bool poisoned() {
    std::lock_guard g(mu_);
    return poisoned_;
  }
  // For tests of the poisoned paths.
  void TEST_poison() {
    std::lock_guard g(mu_);
    poisoned_ = true;
  }

 private:
  std::mutex mu_;
  bool poisoned_ = false;
  T state_{};
};

}  // namespace tv
