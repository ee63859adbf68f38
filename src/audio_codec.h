#pragma once

#include <span>

#include "command.h"

namespace tv {

class OpusDecodeStore {};

std::span<const CommandSpec> audio_codec_commands();

}  // namespace tv
