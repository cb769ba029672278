/*
 * Table-driven checks of the desktop asset scheme helpers: percent-decoding a request path,
 * turning it into an asset key, adding script hashes to a page policy, and choosing a content
 * type.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/desktop/asset_scheme.h"

namespace kavro {
namespace {

// Only a '%' with two hex digits after it is decoded; anything else stays as written, and decoded
// bytes that are not UTF-8 become U+FFFD.
TEST(PercentDecodePath, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/js%2Fapp.js", "/js/app.js"},
      {"/a%20b", "/a b"},
      {"/%41%42", "/AB"},
      {"/%zz", "/%zz"},  // not an escape
      {"/%4", "/%4"},    // cut short
      {"/%", "/%"},
      {"/%ff", "/\xEF\xBF\xBD"},  // invalid UTF-8 becomes U+FFFD
      {"/%D9%BE", "/\xD9\xBE"},   // valid UTF-8 stays
  };
  for (const auto& c : cases) EXPECT_EQ(percent_decode_path(c.in), c.out) << c.in;
}

// Empty and root paths map to /index.html, a missing leading slash is added and a trailing one
// dropped, while a doubled leading slash stays.
TEST(AssetKeyForPath, Cases) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"tray.html", "/tray.html"},
      {"/tray.html", "/tray.html"},
      {"/tray.html/", "/tray.html"},
      {"//x", "//x"},
      {"/js%2Fapp.js", "/js/app.js"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_key_for_path(c.in), c.out) << c.in;
}

// Hashes go only into script-src, after 'self' when it is missing; a policy without script-src
// gets none, though extra spaces and a trailing semicolon are dropped.
TEST(PagePolicy, AddsSelfOnlyWhenMissingAndTouchesNothingElse) {
  const std::string_view hashes[] = {"'sha256-a'", "'sha256-b'"};
  struct Case {
    std::string in, out;
  } cases[] = {
      {"script-src 'self'", "script-src 'self' 'sha256-a' 'sha256-b'"},
      {"script-src https:", "script-src https: 'self' 'sha256-a' 'sha256-b'"},
      {"default-src 'self';  style-src 'self' 'unsafe-inline' ;",
       "default-src 'self'; style-src 'self' 'unsafe-inline'"},
      {"default-src 'none'; script-src-elem 'self'", "default-src 'none'; script-src-elem 'self'"},
  };
  for (const auto& c : cases) EXPECT_EQ(page_policy(c.in, hashes), c.out) << c.in;
}

// Markup at the start of the body wins over the extension, even after white space or a byte-order
// mark and in either letter case.
TEST(AssetContentType, SniffsHtmlElseByExtension) {
  struct Case {
    std::string path, body, type;
  } cases[] = {
      {"/x.js", "<!DOCTYPE html><html></html>", "text/html"},
      {"/x.js", "  \n<html>", "text/html"},
      {"/x.js", "\xEF\xBB\xBF<!doctype HTML>", "text/html"},
      {"/x.js", "console.log(1)", "text/javascript"},
      {"/x.css", "body{}", "text/css"},
      {"/x.bin", "\x01\x02", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_content_type(c.path, c.body), c.type) << c.path << " " << c.body;
}

}  // namespace
}  // namespace kavro
