/*
 * Turns paths into their real form and decides whether that form lies within what was granted. A
 * check by name resolves the path first, while a check on an open descriptor asks the kernel for
 * the path; both then go through the same decision. The grants, the configured folders and the
 * cached resolved roots share one mutex. Setting a folder only marks the cache stale, and the next
 * decision that needs the roots resolves them again.
 */
#include "src/path_scope.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "src/base/utf8.h"

namespace tv {

namespace {

std::optional<std::string> real(const std::string& path, int* err) {
  // realpath allocates its result with malloc, hence the free deleter.
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  if (!r) {
    *err = errno;
    return std::nullopt;
  }
  return std::string(r.get());
}

std::string append(std::string base, std::string_view part) {
  if (base.empty() || base.back() != '/') base += '/';
  base += part;
  return base;
}

}  // namespace

// Cuts components off the end until the rest exists, then puts them back. If only /data exists,
// /data/new/a.txt leaves the tail "a.txt", "new", and walking it in reverse gives /data/new/a.txt.
std::optional<std::string> resolve_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string head(path);
  std::vector<std::string> tail;  // components that do not exist yet, last first
  for (;;) {
    int err = 0;
    if (auto r = real(head, &err)) {
      std::string out = std::move(*r);
      for (auto it = tail.rbegin(); it != tail.rend(); ++it) out = append(std::move(out), *it);
      return out;
    }
    // Only a missing component justifies cutting further. Other errors, such as a link loop or
    // denied access, mean the real location is unknown.
    if (err != ENOENT && err != ENOTDIR) return std::nullopt;
    while (head.size() > 1 && head.back() == '/') head.pop_back();
    const std::size_t slash = head.rfind('/');
    if (slash == std::string::npos || head == "/") return std::nullopt;
    std::string part = head.substr(slash + 1);
    // When the slash is the first character it is kept, so that the head becomes "/" and not an
    // empty string.
    head.resize(slash == 0 ? 1 : slash);
    // The parent of a component that does not exist cannot be looked up, so ".." here has no real
    // meaning to resolve.
    if (part == "..") return std::nullopt;
    if (part != "." && !part.empty()) tail.push_back(std::move(part));
  }
}

std::optional<std::string> descriptor_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // readlink cuts a long target without reporting it, so a completely filled buffer counts as
  // failure. Pipes and sockets have targets such as "pipe:[123]", which the slash test turns away.
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

bool path_within(std::string_view path, std::string_view root) {
  if (root.empty()) return false;
  // The root "/" already ends in the separator, so the boundary test below would fail for "/etc".
  if (root == "/") return !path.empty() && path.front() == '/';
  if (!path.starts_with(root)) return false;
  // The match must end at a component boundary: /a/inbox2 starts with /a/inbox but does not lie in
  // it.
  return path.size() == root.size() || path[root.size()] == '/';
}

std::string forbidden_path_text(std::string_view path) { return "forbidden path: " + utf8::lossy(path); }

void PathScope::set_app_folders(AppFolders folders) {
  std::lock_guard g(mu_);
  folders_ = std::move(folders);
  roots_resolved_ = false;
}

void PathScope::set_profile(std::string folder) {
  std::lock_guard g(mu_);
  profile_folder_ = std::move(folder);
  roots_resolved_ = false;
}

void PathScope::grant(const std::vector<std::string>& paths, bool directory) {
  std::lock_guard g(mu_);
  auto& into = directory ? folders_picked_ : files_;
  for (const auto& p : paths) {
    auto r = resolve_path(p);
    // A pick that cannot be resolved is skipped, and the remaining ones are still granted.
    if (r) into.push_back(std::move(*r));
  }
}

// The caller must hold mu_. An unset or unresolvable folder becomes an empty string, which
// path_within never matches, so it grants nothing.
void PathScope::resolve_roots() const {
  auto resolved = [](const std::string& folder) {
    if (folder.empty()) return std::string();
    return resolve_path(folder).value_or(std::string());
  };
  roots_ = {resolved(folders_.data), resolved(folders_.inbox), resolved(folders_.screenshots)};
  profile_ = resolved(profile_folder_);
  roots_resolved_ = true;
}

bool PathScope::in_app_folders(const std::string& resolved, Use use) const {
  // Relies on the order set in resolve_roots: the first two entries are data and inbox.
  const std::size_t count = use == Use::Read ? roots_.size() : 2;  // the screenshots are for reading
  for (std::size_t k = 0; k < count; ++k) {
    if (path_within(resolved, roots_[k])) return true;
  }
  return false;
}

bool PathScope::allowed(const std::string& resolved, Use use) const {
  std::lock_guard g(mu_);
  // A picked file must match exactly. The roots are resolved afresh so that the profile test does
  // not rest on an old cache.
  if (use == Use::PickedFile) {
    resolve_roots();
    return !in_profile(resolved) && std::find(files_.begin(), files_.end(), resolved) != files_.end();
  }
  // The folders are resolved again before a refusal: they may have been created, or
  // become links, since they were resolved last.
  if (!roots_resolved_) resolve_roots();
  if (!in_profile(resolved) && in_app_folders(resolved, use)) return true;
  resolve_roots();
  // The profile is tested before every grant, because it lies inside the data folder and may also
  // lie below a picked folder.
  if (in_profile(resolved)) return false;
  if (in_app_folders(resolved, use)) return true;
  // Picks grant reading only; receiving is confined to the application folders tested above.
  if (use != Use::Read) return false;
  if (std::find(files_.begin(), files_.end(), resolved) != files_.end()) return true;
  for (const auto& d : folders_picked_) {
    if (path_within(resolved, d)) return true;
  }
  return false;
}

bool PathScope::kept_out(std::string_view resolved) const {
  std::lock_guard g(mu_);
  if (!roots_resolved_) resolve_roots();
  return in_profile(resolved);
}

std::expected<std::string, std::string> PathScope::check(std::string_view path, Use use) const {
  // resolve_path would refuse this as well, but here the caller gets the specific text.
  if (path.find('\0') != std::string_view::npos) return std::unexpected(std::string(kNulInPath));
  auto resolved = resolve_path(path);
  if (!resolved || !allowed(*resolved, use)) return std::unexpected(forbidden_path_text(path));
  return std::move(*resolved);
}

std::expected<std::string, std::string> PathScope::check_open(int fd, std::string_view path, Use use) const {
  auto real_path = descriptor_path(fd);
  // The refusal names the path as it was asked for, not the real one found behind the descriptor.
  if (!real_path || !allowed(*real_path, use)) return std::unexpected(forbidden_path_text(path));
  return std::move(*real_path);
}

}  // namespace tv
