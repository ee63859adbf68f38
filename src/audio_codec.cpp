#include "audio_codec.h"

namespace tv {

std::span<const CommandSpec> audio_codec_commands() { return {}; }

}  // namespace tv
