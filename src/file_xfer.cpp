/*
 * Joins the send, listing and receive commands into one table, built on first use and kept for the
 * whole run.
 */
#include "src/file_xfer.h"

#include <vector>

namespace tv {

std::span<const CommandSpec> file_xfer_commands() {
  static const std::vector<CommandSpec> all = [] {
    std::vector<CommandSpec> v;
    for (auto part : {file_send_commands(), file_listing_commands(), file_receive_commands()}) {
      v.insert(v.end(), part.begin(), part.end());
    }
    return v;
  }();
  return all;
}

}  // namespace tv
