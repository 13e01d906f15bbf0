#pragma once
// Outside addresses the program and its pages use, and the update source.
#include <string_view>

namespace brindlex {

// The product's own site: user guide, template library, update manifest.
inline constexpr std::string_view kProductSite = "https://brindlex.app";
inline constexpr std::string_view kUserGuideUrl = "https://brindlex.app/guide/";
inline constexpr std::string_view kTemplateLibraryBaseUrl = "https://brindlex.app/templates/";

// The provider consoles the AI & API panel links to.
inline constexpr std::string_view kGroqConsoleSite = "https://console.groq.com";
inline constexpr std::string_view kGroqKeysUrl = "https://console.groq.com/keys";
inline constexpr std::string_view kOpenAiPlatformSite = "https://platform.openai.com";
inline constexpr std::string_view kOpenAiKeysUrl = "https://platform.openai.com/api-keys";
// Where the health texts send the user: OpenAI's billing console (credit is topped up there).
inline constexpr std::string_view kOpenAiBillingUrl =
    "https://platform.openai.com/settings/organization/billing/overview";

// Update source: the release manifest and the public half of the release-signing key
// (standard base64 of the minisign public-key file, comment line and key line).
inline constexpr std::string_view kUpdateEndpoint = "https://brindlex.app/updates/latest.json";
extern const std::string_view kUpdaterPublicKey;

}  // namespace brindlex
