/*
 * Answers a request path from the embedded asset table. serve_asset normalizes the path through
 * asset_key_for_path and tries load_asset on a fixed list of fallback keys. It takes the content
 * type from the body before the extension, and for HTML pages extends the configured policy with
 * the table's script hashes and the page's own.
 */
#include "platform/desktop/asset_scheme.h"

#include <glib.h>

#include <algorithm>
#include <vector>

#include "platform/base/ascii_text.h"

namespace kavro {
namespace {

// Returns -1 for a non-hex character, so percent_decode_path keeps that escape as written.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool looks_like_html(std::string_view body) {
  // Skips a UTF-8 byte order mark, then trims the first 512 bytes and lowercases 16 of them,
  // enough for the longest tag.
  if (body.starts_with("\xEF\xBB\xBF")) body.remove_prefix(3);
  body = trim_ascii_space(body.substr(0, 512));
  std::string head(body.substr(0, 16));
  std::transform(head.begin(), head.end(), head.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body"}) {
    if (std::string_view(head).starts_with(tag)) return true;
  }
  return false;
}

std::span<const std::string_view> own_page_hashes(const AssetTable& table, std::string_view key) {
  for (const auto& page : table.page_hashes) {
    if (page.key == key) return page.sources;
  }
  return {};
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    // A '%' needs two more characters after it; "%4" at the end, or "%zz", is copied literally.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
  std::string out(valid);
  g_free(valid);
  return out;
}

std::string asset_key_for_path(std::string_view raw_path) {
  // One trailing slash is dropped before decoding, so "/" becomes empty and maps to "/index.html",
  // and "/docs/" becomes "/docs".
  if (raw_path.ends_with('/')) raw_path.remove_suffix(1);
  std::string path = percent_decode_path(raw_path);
  if (path.empty()) return "/index.html";
  if (path.front() == '/') path.erase(0, 1);
  return "/" + path;
}

std::string page_policy(std::string_view policy, std::span<const std::string_view> hash_sources) {
  std::string out;
  std::size_t start = 0;
  // The <= lets the text after the last ';' count as a directive; empty ones, as from ";;" or a
  // trailing ';', are dropped and the rest joined with "; ".
  while (start <= policy.size()) {
    std::size_t end = policy.find(';', start);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view directive = trim_ascii_space(policy.substr(start, end - start));
    start = end + 1;
    if (directive.empty()) continue;
    std::string text(directive);
    auto words = split_ascii_words(directive);
    // Only a directive whose first word is exactly script-src is extended: "script-src https:"
    // with hash H becomes "script-src https: 'self' H".
    if (words.front() == "script-src") {
      if (std::find(words.begin(), words.end(), "'self'") == words.end()) text += " 'self'";
      for (auto source : hash_sources) {
        text += ' ';
        text += source;
      }
    }
    if (!out.empty()) out += "; ";
    out += text;
  }
  return out;
}

std::string asset_content_type(std::string_view requested_path, std::string_view body) {
  // Sniffing comes first, so "/settings" served from "/settings.html", or a fallback to
  // "/index.html", is labelled text/html.
  if (looks_like_html(body)) return "text/html";
  if (ends_with(requested_path, ".js") || ends_with(requested_path, ".mjs")) return "text/javascript";
  if (ends_with(requested_path, ".css")) return "text/css";
  if (ends_with(requested_path, ".html")) return "text/html";
  if (ends_with(requested_path, ".svg")) return "image/svg+xml";
  if (ends_with(requested_path, ".png")) return "image/png";
  if (ends_with(requested_path, ".json")) return "application/json";
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view raw_path, std::string_view policy) {
  const std::string key = asset_key_for_path(raw_path);
  // Tried in order: the exact key, then with ".html", then with "/index.html", then the root page;
  // a missing or undecodable one is skipped.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    auto body = load_asset(table, candidate);
    if (!body) continue;
    ServedAsset served;
    served.key = candidate;
    served.content_type = asset_content_type(key, *body);
    // Only HTML candidates get a policy: the table-wide script hashes, then this page's
    // inline-script hashes.
    if (ends_with(candidate, ".html")) {
      std::vector<std::string_view> hashes(table.script_hashes.begin(), table.script_hashes.end());
      auto own = own_page_hashes(table, candidate);
      hashes.insert(hashes.end(), own.begin(), own.end());
      served.csp = page_policy(policy, hashes);
    }
    served.body = std::move(*body);
    return served;
  }
  return std::nullopt;
}

}  // namespace kavro
