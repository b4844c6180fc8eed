// The service provider's SAML metadata, which an identity provider's
// administrator imports to register us: our entity id, the assertion consumer
// URLs that responses may be posted to, and the NameID formats we map.
#pragma once

#include <string>
#include <vector>

#include "Settings.h"

namespace vexoauthd {

// The ACS URLs that the settings publish: sso_recipient first, then
// sso_acs_urls, each once.
std::vector<std::string> PublishedAcsUrls(const CServiceSettings& settings);

// An md:EntityDescriptor with one md:SPSSODescriptor; rcAcsUrls must not be empty.
std::string SpMetadataXml(const std::string& lpEntityId, const std::vector<std::string>& rcAcsUrls);

}  // namespace vexoauthd
