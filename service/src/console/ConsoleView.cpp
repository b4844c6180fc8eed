#include "ConsoleView.h"

#include "ConsoleFiles.h"

#include <kainjow/mustache.hpp>

#include <stdexcept>

namespace vexoauthd::console {

namespace mu = kainjow::mustache;

namespace {

mu::data ToData(const nlohmann::json& j) {
    switch (j.type()) {
        case nlohmann::json::value_t::object: {
            mu::data d{mu::data::type::object};
            for (const auto& [k, v] : j.items()) d.set(k, ToData(v));
            return d;
        }
        case nlohmann::json::value_t::array: {
            mu::data d{mu::data::type::list};
            for (const auto& v : j) d.push_back(ToData(v));
            return d;
        }
        case nlohmann::json::value_t::boolean:
            return mu::data{j.get<bool>()};
        case nlohmann::json::value_t::string:
            return mu::data{j.get<std::string>()};
        case nlohmann::json::value_t::null:
            return mu::data{false};
        default:
            return mu::data{j.dump()};
    }
}

std::string TemplateText(const std::string& lpName) {
    const auto& files = EmbeddedFiles();
    auto it = files.find(lpName + ".mustache");
    if (it == files.end()) throw std::runtime_error("console: no template " + lpName);
    return std::string(it->second);
}

}  // namespace

std::string Render(const std::string& lpName, const nlohmann::json& data) {
    // Parsed per page: the templates are small, and a parsed template is not
    // safe to share between the workers.
    mu::mustache tmpl{TemplateText(lpName)};
    if (!tmpl.is_valid())
        throw std::runtime_error("console: template " + lpName + ": " + tmpl.error_message());
    return tmpl.render(ToData(data));
}

std::string RenderPage(const std::string& lpName, nlohmann::json data) {
    data["content"] = Render(lpName, data);
    return Render("layout", data);
}

bool FindAsset(const std::string& lpName, std::string& strBody, std::string& strType) {
    static const std::pair<const char*, const char*> kTypes[] = {
        {".css", "text/css; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".svg", "image/svg+xml"},
    };
    if (lpName.find(".mustache") != std::string::npos) return false;
    const auto& files = EmbeddedFiles();
    auto it = files.find(lpName);
    if (it == files.end()) return false;
    for (const auto& [ext, type] : kTypes) {
        std::string e(ext);
        if (lpName.size() > e.size() &&
            lpName.compare(lpName.size() - e.size(), e.size(), e) == 0) {
            strBody = std::string(it->second);
            strType = type;
            return true;
        }
    }
    return false;
}

}  // namespace vexoauthd::console
