/*
 * Answers the wol_send command through the shared Wake-on-LAN code; a MAC that does not parse is
 * answered with the parser's error before anything is sent.
 */
#include "src/wol.h"

#include "apps/shared/src/wol.h"

namespace tv {

namespace {

Reply cmd_wol_send(const Input& in, Env&) {
  TV_READ(args, in.args<WolSendArgs>());
  auto mac = wol::parse_mac(args.mac);
  if (!mac) return Reply::failure(mac.error());
  std::optional<std::string_view> addr;
  // A view into args, which outlives the send.
  if (args.broadcastAddr) addr = *args.broadcastAddr;
  return reply(wol::send_magic_packet(*mac, addr, args.port));
}

constexpr CommandSpec kCommands[] = {{"wol_send", Mode::Sync, cmd_wol_send}};

}  // namespace

std::span<const CommandSpec> wol_commands() { return kCommands; }

}  // namespace tv
