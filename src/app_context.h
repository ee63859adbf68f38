#pragma once

#include <string>
#include <string_view>

#include "../shell/context.h"

namespace tv {

// Builds the application context from the built-in manifest and asset table.
// Throws on a fault in the fixed build values (the start-up treats that as fatal).
shell::AppContext build_app_context();

// The same from given manifest texts (tests).
shell::AppContext build_app_context_from(std::string_view config, std::string_view csp, std::string_view grants,
                                         const shell::AssetTable& assets);

// The security policy string built from the manifest; only a development build
// admits the local stand-in service.
std::string build_csp(std::string_view config, std::string_view csp, bool development);

// Whether this is a development build (the TELVANE_DEVELOPMENT build option).
bool development_build();

// The version the built-in configuration names ("unknown" if it names none).
std::string built_in_version();

}  // namespace tv
