#pragma once
// How a request of the application's own URI scheme is answered from the
// embedded asset table: path rules, fallbacks, content type and the
// per-page Content-Security-Policy header.  No WebKit here; the glue that
// registers the scheme lives in web_context.cpp.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/desktop/asset_table.h"

namespace kavro {

struct ServedAsset {
  std::string key;  // the table key that was served
  std::string body;
  std::string content_type;
  std::optional<std::string> csp;  // set for HTML pages
};

// Decodes %XX escapes; a malformed escape stays as written and invalid
// UTF-8 becomes replacement characters.
std::string percent_decode_path(std::string_view path);

// The table key a request path names before any fallback: "/" and ""
// name "/index.html"; "tray.html" and "/tray.html" name the same entry.
std::string asset_key_for_path(std::string_view raw_path);

// The page's policy: the configured one with "'self'" ensured in
// script-src and the hash-sources appended there; every other directive
// exactly as configured.
std::string page_policy(std::string_view policy, std::span<const std::string_view> hash_sources);

// "text/html" for bytes that are an HTML document, else by the requested
// path's extension.
std::string asset_content_type(std::string_view requested_path, std::string_view body);

// Answers a request path; none only when not even "/index.html" decodes.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path, std::string_view policy);

}  // namespace kavro
