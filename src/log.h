// Diagnostics: one line per event, "[TAG] event name=value ...", on standard
// output; decryption failures on standard error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace tv::log {

enum class Stream { Out, Err };

void out(std::string_view line);
void err(std::string_view line);

// Where lines go; the default writes them to the process's standard output and error.
using Sink = std::function<void(Stream, std::string_view)>;
void set_sink(Sink sink);
void reset_sink();

}  // namespace tv::log
