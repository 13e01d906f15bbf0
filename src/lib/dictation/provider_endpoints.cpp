/*
 * Builds the web addresses for the two providers and the authorized requests that go to them. Each
 * address is a base, a provider-specific path and an endpoint name; the base is the production one
 * unless a test build finds an override. authorized_request takes a finished URL, usually one
 * built here, and compares it again with the same bases before it attaches the key, so a new base
 * must be known to both the URL builders and that check. Nothing here opens a connection or keeps
 * state; the caller sends the returned request.
 */
#include "dictation/provider_endpoints.h"

#include <cstdlib>

#include "common/test_knobs.h"
#include "embedded_config/site_addresses.h"

namespace brindlex {

namespace {

std::string_view production_base(Provider provider) {
  return provider == Provider::groq ? kGroqApiBase : kOpenAiApiBase;
}

// Groq serves its OpenAI-compatible API below an extra "/openai" segment, so the version path
// differs by provider while the endpoint names after it are the same.
std::string_view api_path(Provider provider) { return provider == Provider::groq ? "/openai/v1" : "/v1"; }

#ifdef BRINDLEX_TEST_HOOKS
// An unset knob and one made up only of slashes both come back as the empty string, which callers
// read as "no override". Trailing slashes are dropped because api_path starts with one: a base
// ending in "//" would otherwise give "///v1".
std::string test_base(Provider provider) {
  std::string base = test_knob(provider == Provider::groq ? TestKnob::groq_base : TestKnob::openai_base).value_or("");
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}
#endif

// `url` lies under `base`: equal, or followed by "/".
bool under_base(std::string_view url, std::string_view base) {
  // The empty base needs its own test, since every string starts with the empty string and an
  // unset test base would then admit any URL.
  if (base.empty() || !url.starts_with(base)) return false;
  // A bare prefix match is not enough: a longer host name can begin with the same characters. With
  // a 20-character base, url[20] must be "/"; a "." there means another host, and ":" or "?" is
  // refused too. The size comparison comes first so that the index is read only when the URL is
  // longer than the base. The comparison is byte by byte, so a host written in capitals does not
  // match.
  return url.size() == base.size() || url[base.size()] == '/';
}

}  // namespace

std::string_view provider_display_name(Provider provider) { return provider == Provider::groq ? "Groq" : "OpenAI"; }

Provider other_provider(Provider provider) { return provider == Provider::groq ? Provider::openai : Provider::groq; }

std::string_view api_key_setting(Provider provider) {
  return provider == Provider::groq ? setting_keys::groq_api_key : setting_keys::openai_api_key;
}

std::string_view provider_console_address(Provider provider) {
  return provider == Provider::groq ? kGroqKeysUrl : kOpenAiBillingUrl;
}

std::string provider_api_base(Provider provider) {
#ifdef BRINDLEX_TEST_HOOKS
  // An empty override falls through to the production base, so a test build without the knob talks
  // to the real service.
  if (std::string base = test_base(provider); !base.empty()) return base;
#endif
  return std::string(production_base(provider));
}

std::string transcription_url(Provider provider) {
  return provider_api_base(provider) + std::string(api_path(provider)) + "/audio/transcriptions";
}

std::string chat_completions_url(Provider provider) {
  return provider_api_base(provider) + std::string(api_path(provider)) + "/chat/completions";
}

std::string model_list_url(Provider provider) {
  // Derived from the chat address so that base, override and version path stay the same for both.
  // For Groq the path "/openai/v1/chat/completions" is cut to "/openai/v1" and becomes
  // "/openai/v1/models". The loop ends after one cut, because what remains ends in the version
  // path.
  std::string address = chat_completions_url(provider);
  constexpr std::string_view suffix = "/chat/completions";
  while (std::string_view(address).ends_with(suffix)) address.resize(address.size() - suffix.size());
  return address + "/models";
}

// The code is looked up by a linear scan, so the order of the table does not matter. A code
// without an entry keeps its number: 306 gives "306 <unknown status code>", and 0 or a negative
// value is handled the same way.
std::string http_status_text(long status) {
  static constexpr std::pair<long, std::string_view> kPhrases[] = {{100, "Continue"},
                                                                   {101, "Switching Protocols"},
                                                                   {102, "Processing"},
                                                                   {200, "OK"},
                                                                   {201, "Created"},
                                                                   {202, "Accepted"},
                                                                   {203, "Non Authoritative Information"},
                                                                   {204, "No Content"},
                                                                   {205, "Reset Content"},
                                                                   {206, "Partial Content"},
                                                                   {207, "Multi-Status"},
                                                                   {208, "Already Reported"},
                                                                   {226, "IM Used"},
                                                                   {300, "Multiple Choices"},
                                                                   {301, "Moved Permanently"},
                                                                   {302, "Found"},
                                                                   {303, "See Other"},
                                                                   {304, "Not Modified"},
                                                                   {305, "Use Proxy"},
                                                                   {307, "Temporary Redirect"},
                                                                   {308, "Permanent Redirect"},
                                                                   {400, "Bad Request"},
                                                                   {401, "Unauthorized"},
                                                                   {402, "Payment Required"},
                                                                   {403, "Forbidden"},
                                                                   {404, "Not Found"},
                                                                   {405, "Method Not Allowed"},
                                                                   {406, "Not Acceptable"},
                                                                   {407, "Proxy Authentication Required"},
                                                                   {408, "Request Timeout"},
                                                                   {409, "Conflict"},
                                                                   {410, "Gone"},
                                                                   {411, "Length Required"},
                                                                   {412, "Precondition Failed"},
                                                                   {413, "Payload Too Large"},
                                                                   {414, "URI Too Long"},
                                                                   {415, "Unsupported Media Type"},
                                                                   {416, "Range Not Satisfiable"},
                                                                   {417, "Expectation Failed"},
                                                                   {418, "I'm a teapot"},
                                                                   {421, "Misdirected Request"},
                                                                   {422, "Unprocessable Entity"},
                                                                   {423, "Locked"},
                                                                   {424, "Failed Dependency"},
                                                                   {426, "Upgrade Required"},
                                                                   {428, "Precondition Required"},
                                                                   {429, "Too Many Requests"},
                                                                   {431, "Request Header Fields Too Large"},
                                                                   {451, "Unavailable For Legal Reasons"},
                                                                   {500, "Internal Server Error"},
                                                                   {501, "Not Implemented"},
                                                                   {502, "Bad Gateway"},
                                                                   {503, "Service Unavailable"},
                                                                   {504, "Gateway Timeout"},
                                                                   {505, "HTTP Version Not Supported"},
                                                                   {506, "Variant Also Negotiates"},
                                                                   {507, "Insufficient Storage"},
                                                                   {508, "Loop Detected"},
                                                                   {510, "Not Extended"},
                                                                   {511, "Network Authentication Required"}};
  for (const auto& [code, phrase] : kPhrases) {
    if (code == status) return std::to_string(status) + " " + std::string(phrase);
  }
  return std::to_string(status) + " <unknown status code>";
}

// Spaces, tabs and line breaks fall below 0x21, so a key can neither end its header line early nor
// carry a second header. Nothing is trimmed: a key pasted with a trailing newline is refused as a
// whole, and so is one with any non-ASCII byte. The empty key has to be refused separately because
// the loop would let it pass.
bool is_valid_api_key_text(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

// Both checks run before the request is built, the key first, so a bad key is reported even when
// the address is wrong too. The method is passed on unchecked. The URL must match the base of the
// given provider: a Groq address with Provider::openai is refused in a release build.
Result<platform::HttpRequest> authorized_request(Provider provider, std::string method, std::string url,
                                                 std::string_view key) {
  if (!is_valid_api_key_text(key)) {
    return fail("The " + std::string(provider_display_name(provider)) +
                " API key contains characters an API key cannot have — save it again in AI & API.");
  }
  // The production bases are https addresses, so a URL under one of them is https as well.
  bool allowed = under_base(url, production_base(provider));
#ifdef BRINDLEX_TEST_HOOKS
  // Adds to the production check instead of replacing it, so real addresses stay allowed while an
  // override is set. The temporary string from test_base lives until the end of this statement,
  // long enough for the view that under_base takes.
  allowed = allowed || under_base(url, test_base(provider));
#endif
  if (!allowed) {
    return fail("Refusing to send the " + std::string(provider_display_name(provider)) +
                " API key to an address outside its service.");
  }
  platform::HttpRequest request;
  request.method = std::move(method);
  // The URL may be moved from only here, after the base checks have read it.
  request.url = std::move(url);
  // The key is copied into the request, so the caller's view need not outlive this call. From here
  // on the returned request contains the secret and should not be logged whole.
  request.headers.emplace_back("Authorization", "Bearer " + std::string(key));
  return request;
}

}  // namespace brindlex
