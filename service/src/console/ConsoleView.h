// The console's pages from their mustache templates (HTML-escaped unless a
// template says otherwise), filled from JSON values.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace vexoauthd::console {

// Renders templates/NAME.mustache with data; throws std::runtime_error for a
// template that does not parse (a fault of the build, found by the tests).
std::string Render(const std::string& lpName, const nlohmann::json& data);
// The same inside layout.mustache: data's "content" is the page's own part.
std::string RenderPage(const std::string& lpName, nlohmann::json data);
// An asset's bytes and content type; false when there is no such asset.
bool FindAsset(const std::string& lpName, std::string& strBody, std::string& strType);

}  // namespace vexoauthd::console
