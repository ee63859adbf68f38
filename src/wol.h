// The Wake-on-LAN command: parses the MAC and sends the magic packet.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "src/command.h"

namespace tv {

struct WolSendArgs {
  std::string mac;
  std::optional<std::string> broadcastAddr;
  std::optional<std::uint16_t> port;
  static constexpr std::string_view kName = "WolSendArgs";
  static auto fields() {
    return std::tuple{field("mac", &WolSendArgs::mac), field("broadcastAddr", &WolSendArgs::broadcastAddr),
                      field("port", &WolSendArgs::port)};
  }
};

std::span<const CommandSpec> wol_commands();

}  // namespace tv
