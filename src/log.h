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

// A text from outside (a peer, the page, a request header) as one field value: control
// characters, DEL, the C1 controls, U+2028/U+2029, backslash and bytes that are not
// UTF-8 are written as \xNN, so the text can neither end the line nor forge another.
std::string text(std::string_view s);

}  // namespace tv::log
