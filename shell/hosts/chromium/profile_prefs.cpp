/*
 * Puts a set of preferences into the Preferences file of a Chromium profile while keeping
 * everything else in it. The text is parsed, each wanted value is compared with the present one,
 * and only on a difference is the document written out again with the new values merged in. The
 * result goes to a temporary file that then replaces the old one. A file that cannot be merged is
 * set aside and a new one is started from an empty object.
 */
#include "profile_prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>

#include "../../../src/json.h"

namespace tv::shell::chromium {

namespace {

// A preference with the part of its path still to walk.
struct Pending {
  // Never empty, since the last key of a path is handled without going deeper. Both members point
  // into data owned by the caller of the merge.
  std::span<const std::string> rest;
  const std::string* value;
};

// Writes one object level: the members of node in their order, then the preferences whose first
// key node lacks. A null node stands for an object that does not exist yet, so missing levels of a
// path are created on the way down.
void write_merged(json::Writer& w, const json::Value* node, const std::vector<Pending>& prefs) {
  w.begin_object();
  std::vector<bool> placed(prefs.size(), false);
  auto write_member = [&](std::string_view key, const json::Value* child) {
    std::vector<Pending> deeper;
    const std::string* replace = nullptr;
    for (std::size_t n = 0; n < prefs.size(); ++n) {
      if (prefs[n].rest.front() != key) continue;
      placed[n] = true;
      // A path that ends here replaces the whole member and wins over longer ones. Given both a
      // and a.b, the value of a is written and a.b is dropped; of two equal paths the later one
      // counts.
      if (prefs[n].rest.size() == 1) replace = prefs[n].value;
      else deeper.push_back({prefs[n].rest.subspan(1), prefs[n].value});
    }
    w.key(key);
    if (replace) w.raw(*replace);
    else if (!deeper.empty()) write_merged(w, child && child->is_object() ? child : nullptr, deeper);
    else json::write_value(w, *child);
  };
  if (node) {
    for (std::size_t n = 0; n < node->keys.size(); ++n) write_member(node->keys[n], &node->items[n]);
  }
  for (std::size_t n = 0; n < prefs.size(); ++n) {
    // This call marks every preference with the same first key, so a.b and a.c produce a single
    // member a.
    if (!placed[n]) write_member(prefs[n].rest.front(), nullptr);
  }
  w.end_object();
}

const json::Value* lookup(const json::Value& root, std::span<const std::string> path) {
  const json::Value* v = &root;
  for (const auto& key : path) {
    v = v->is_object() ? v->find(key) : nullptr;
    if (!v) return nullptr;
  }
  return v;
}

std::string compact(const json::Value& v) {
  json::Writer w;
  json::write_value(w, v);
  return w.take();
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno)));
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return std::unexpected("read failed");
  return s.str();
}

// The temporary file lies beside the target, as rename cannot cross file systems. It is synced
// before the rename, so the name does not move to data that is still unwritten, and readers see
// either the old file or the new one.
std::expected<void, std::string> write_atomically(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::path tmp = path;
  tmp += ".telvane-tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected("cannot write " + tmp.string() + ": " + std::strerror(errno));
  std::string_view rest = text;
  // A write may take only part of the text; the loop goes on with what is left.
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Kept first, because close and unlink may change errno.
      std::string error = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected("cannot write " + tmp.string() + ": " + error);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    ::unlink(tmp.c_str());
    return std::unexpected("cannot write " + tmp.string() + ": " + std::strerror(errno));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::string error = std::strerror(errno);
    ::unlink(tmp.c_str());
    return std::unexpected("cannot replace " + path.string() + ": " + error);
  }
  return {};
}

}  // namespace

std::vector<Preference> app_cookie_preferences(std::string_view origin) {
  // A content-settings pattern names the port; "*" first: cookies of any site, on
  // pages whose top-level site is the app origin.
  std::string pattern(origin);
  if (pattern.starts_with("http://") && pattern.find(':', 7) == std::string::npos) pattern += ":80";
  if (pattern.starts_with("https://") && pattern.find(':', 8) == std::string::npos) pattern += ":443";
  return {{{"profile", "content_settings", "exceptions", "cookies", "*," + pattern}, R"({"setting":1})"}};
}

// Empty text counts as an empty object. When every value is already there the input comes back
// byte for byte, which lets the caller see that nothing needs writing.
std::expected<std::string, std::string> merge_preferences(std::string_view text,
                                                          const std::vector<Preference>& prefs) {
  std::string error;
  auto doc = json::parse(text.empty() ? std::string("{}") : std::string(text), &error);
  if (!doc) return std::unexpected("not JSON: " + error);
  if (!doc->root().is_object()) return std::unexpected("not a JSON object");

  std::vector<std::string> wanted;  // each value in the writer's own form
  bool changed = false;
  for (const auto& p : prefs) {
    auto parsed = json::parse(p.value, &error);
    if (!parsed || p.path.empty()) return std::unexpected("bad preference value: " + p.value);
    // Both sides of the comparison pass through the same writer, so spacing in the file does not
    // count as a change.
    wanted.push_back(compact(parsed->root()));
    const json::Value* current = lookup(doc->root(), p.path);
    if (!current || compact(*current) != wanted.back()) changed = true;
  }
  if (!changed) return text.empty() ? std::string("{}") : std::string(text);

  std::vector<Pending> pending;
  // The pointers are taken only now that wanted is complete, since a growing vector moves its
  // strings.
  for (std::size_t n = 0; n < prefs.size(); ++n) pending.push_back({prefs[n].path, &wanted[n]});
  json::Writer w;
  write_merged(w, &doc->root(), pending);
  return w.take();
}

// Call this before the browser starts on the profile: Chromium reads the file at startup and later
// writes its own state over it.
std::expected<void, std::string> apply_preferences(const std::string& profile_dir,
                                                   const std::vector<Preference>& prefs) {
  std::filesystem::path dir = std::filesystem::path(profile_dir) / "Default";
  std::filesystem::path file = dir / "Preferences";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected("cannot create " + dir.string() + ": " + ec.message());
  ::chmod(dir.c_str(), 0700);

  std::string text;
  if (std::filesystem::exists(file, ec)) {
    auto read = read_file(file);
    if (!read) return std::unexpected("cannot read " + file.string() + ": " + read.error());
    text = std::move(*read);
  }
  auto merged = merge_preferences(text, prefs);
  if (!merged) {
    // Chromium would drop such a file too; keep it for whoever wants to look.
    std::filesystem::path bad = dir / "Preferences.bad";
    // An earlier Preferences.bad is overwritten, so only the latest one is kept.
    std::filesystem::rename(file, bad, ec);
    if (ec) return std::unexpected("cannot set aside " + file.string() + ": " + ec.message());
    merged = merge_preferences("", prefs);
    if (!merged) return std::unexpected(merged.error());
  } else if (*merged == text) {
    return {};
  }
  return write_atomically(file, *merged);
}

}  // namespace tv::shell::chromium
