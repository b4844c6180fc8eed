#include "SpMetadata.h"

#include <algorithm>

#include "OccapSaml.h"

namespace vexoauthd {

namespace {

// A user is found by the whole NameID text, whatever its format says; these
// are the formats whose values stay the same from one login to the next.
const char* const kNameIdFormats[] = {
    "urn:oasis:names:tc:SAML:1.1:nameid-format:emailAddress",
    "urn:oasis:names:tc:SAML:2.0:nameid-format:persistent",
    "urn:oasis:names:tc:SAML:1.1:nameid-format:unspecified",
};

}  // namespace

std::vector<std::string> PublishedAcsUrls(const CServiceSettings& settings) {
    std::vector<std::string> urls;
    auto add = [&](const std::string& url) {
        if (!url.empty() && std::find(urls.begin(), urls.end(), url) == urls.end())
            urls.push_back(url);
    };
    add(settings.m_strSsoRecipient);
    for (const auto& url : settings.m_rcSsoAcsUrls) add(url);
    return urls;
}

std::string SpMetadataXml(const std::string& lpEntityId,
                          const std::vector<std::string>& rcAcsUrls) {
    std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    x += "<md:EntityDescriptor xmlns:md=\"urn:oasis:names:tc:SAML:2.0:metadata\" entityID=\"" +
         OccapXmlEscape(lpEntityId) + "\">\n";
    // Our requests are not signed; the assertions we accept must be signed, on
    // the assertion or on the whole response.
    x += "  <md:SPSSODescriptor AuthnRequestsSigned=\"false\" WantAssertionsSigned=\"false\" "
         "protocolSupportEnumeration=\"urn:oasis:names:tc:SAML:2.0:protocol\">\n";
    for (const char* f : kNameIdFormats)
        x += "    <md:NameIDFormat>" + std::string(f) + "</md:NameIDFormat>\n";
    int index = 0;
    for (const auto& url : rcAcsUrls) {
        x += "    <md:AssertionConsumerService "
             "Binding=\"urn:oasis:names:tc:SAML:2.0:bindings:HTTP-POST\" Location=\"" +
             OccapXmlEscape(url) + "\" index=\"" + std::to_string(index) + "\"" +
             (index == 0 ? " isDefault=\"true\"" : "") + "/>\n";
        ++index;
    }
    x += "  </md:SPSSODescriptor>\n</md:EntityDescriptor>\n";
    return x;
}

}  // namespace vexoauthd
