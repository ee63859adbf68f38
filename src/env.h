// What a command body may use besides its inputs: the managed stores, which
// the shell owns, and the platform layers of this process.
#pragma once

#include "audio_codec.h"
#include "controlled.h"
#include "e2e.h"
#include "file_xfer.h"
#include "path_scope.h"
#include "terminal.h"

namespace tv::shell {
class ClipboardPlugin;
}

namespace tv {

class CredentialBackend;
class AudioSession;

struct Env {
  SessionStore& sessions;
  FileSendStore& file_send;
  FileReceiveStore& file_receive;
  TerminalStore& terminal;
  OpusDecodeStore& opus;
  ControlledStore& controlled;
  // Where the file commands may reach.
  PathScope& paths;
  shell::ClipboardPlugin* clipboard = nullptr;
  CredentialBackend* credentials = nullptr;
  AudioSession* audio_session = nullptr;
};

}  // namespace tv
