// Data the build generates from web/dist, manifest/ and shell/scripts/.
#pragma once

#include <string_view>

#include "shell/assets.h"

namespace tv::generated {

const shell::AssetTable& asset_table();

extern const std::string_view kManifestConfig;
extern const std::string_view kManifestCsp;
extern const std::string_view kManifestGrants;
extern const std::string_view kBridgeScript;
extern const std::string_view kOsScript;

}  // namespace tv::generated
