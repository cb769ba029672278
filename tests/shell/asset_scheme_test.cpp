#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/desktop/asset_hash.h"
#include "platform/desktop/asset_scheme.h"
#include "platform/desktop/asset_table.h"
#include "shell/app_context.h"

namespace kavro {
extern const AssetTable ASSET_TABLE;
}

namespace kavro {
namespace {

const std::vector<std::string> kScripts = {"/js/app.js", "/js/bridge.js",   "/js/tray.js",
                                           "/js/pet.js", "/js/pet_view.js", "/mascot/mqp4-mascot.js"};

TEST(EmbeddedAssets, HoldsTheElevenFilesAndTheyDecode) {
  const std::vector<std::string> keys = {
      "/index.html",           "/js/app.js", "/js/bridge.js", "/style.css", "/tray.html",
      "/js/tray.js",           "/pet.html",  "/pet.css",      "/js/pet.js", "/js/pet_view.js",
      "/mascot/mqp4-mascot.js"};
  ASSERT_EQ(ASSET_TABLE.files.size(), keys.size());
  for (const auto& key : keys) {
    auto body = load_asset(ASSET_TABLE, key);
    ASSERT_TRUE(body.has_value()) << key;
    EXPECT_FALSE(body->empty()) << key;
  }
  EXPECT_FALSE(load_asset(ASSET_TABLE, "/missing.js").has_value());
}

TEST(EmbeddedAssets, ScriptHashListIsTheSortedHashOfEachScript) {
  std::vector<std::string> expected;
  for (const auto& key : kScripts) expected.push_back(csp_hash_source(*load_asset(ASSET_TABLE, key)));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> actual(ASSET_TABLE.script_hashes.begin(), ASSET_TABLE.script_hashes.end());
  EXPECT_EQ(actual, expected);
  for (const auto& h : actual) EXPECT_EQ(h.size(), 53u) << h;
}

TEST(CspHashSource, KnownDigestAndOneChangedByteChangesIt) {
  EXPECT_EQ(csp_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(csp_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  std::string script = *load_asset(ASSET_TABLE, "/js/bridge.js");
  const std::string original = csp_hash_source(script);
  script[script.size() / 2] ^= 0x01;
  EXPECT_NE(csp_hash_source(script), original);
}

TEST(BrotliDecode, DamagedStreamsAreRejected) {
  const EmbeddedAsset* index = nullptr;
  for (const auto& f : ASSET_TABLE.files) {
    if (f.key == "/index.html") index = &f;
  }
  ASSERT_NE(index, nullptr);
  std::vector<unsigned char> bytes(index->data, index->data + index->size);
  EXPECT_TRUE(brotli_decode(bytes.data(), bytes.size()).has_value());
  EXPECT_FALSE(brotli_decode(bytes.data(), bytes.size() / 2).has_value()) << "truncated";
  auto trailing = bytes;
  trailing.push_back(0x42);
  EXPECT_FALSE(brotli_decode(trailing.data(), trailing.size()).has_value()) << "bytes after the end";
  const unsigned char garbage[] = {0xff, 0xff, 0xff, 0xff};
  EXPECT_FALSE(brotli_decode(garbage, sizeof garbage).has_value());
}

TEST(ServeAsset, PathRulesFallbacksAndContentTypes) {
  struct Case {
    std::string path, key, type;
    bool policy;
  } cases[] = {
      {"/", "/index.html", "text/html", true},
      {"", "/index.html", "text/html", true},
      {"/tray", "/tray.html", "text/html", true},  // first fallback
      {"/tray.html", "/tray.html", "text/html", true},
      {"/pet.html", "/pet.html", "text/html", true},
      {"/js%2Fapp.js", "/js/app.js", "text/javascript", false},
      {"/js/app.js", "/js/app.js", "text/javascript", false},
      {"/mascot/mqp4-mascot.js", "/mascot/mqp4-mascot.js", "text/javascript", false},
      {"/style.css", "/style.css", "text/css", false},
      {"/pet.css", "/pet.css", "text/css", false},
      {"/js/missing.js", "/index.html", "text/html", true},  // unknown path: the main page
      {"/nothing/here", "/index.html", "text/html", true},
  };
  for (const auto& c : cases) {
    auto served = serve_asset(ASSET_TABLE, c.path, kContentSecurityPolicy);
    ASSERT_TRUE(served.has_value()) << c.path;
    EXPECT_EQ(served->key, c.key) << c.path;
    EXPECT_EQ(served->content_type, c.type) << c.path;
    EXPECT_EQ(served->csp.has_value(), c.policy) << c.path;
    EXPECT_EQ(served->body, *load_asset(ASSET_TABLE, c.key)) << c.path;
  }
}

TEST(ServeAsset, DirectoryFallbackAndDamagedEntries) {
  // Borrow real streams: a damaged tray page falls through to the main
  // page; a folder key finds its index page.
  const EmbeddedAsset* index = nullptr;
  const EmbeddedAsset* tray = nullptr;
  for (const auto& f : ASSET_TABLE.files) {
    if (f.key == "/index.html") index = &f;
    if (f.key == "/tray.html") tray = &f;
  }
  ASSERT_TRUE(index && tray);
  const EmbeddedAsset files[] = {
      {"/index.html", index->data, index->size},
      {"/tray.html", tray->data, tray->size / 2},
      {"/docs/index.html", tray->data, tray->size},
  };
  AssetTable table{files, {}, {}};
  auto damaged = serve_asset(table, "/tray.html", kContentSecurityPolicy);
  ASSERT_TRUE(damaged);
  EXPECT_EQ(damaged->key, "/index.html");
  auto folder = serve_asset(table, "/docs/", kContentSecurityPolicy);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder->key, "/docs/index.html");

  const EmbeddedAsset broken[] = {{"/index.html", index->data, 3}};
  EXPECT_FALSE(serve_asset(AssetTable{broken, {}, {}}, "/", kContentSecurityPolicy).has_value());
}

TEST(ServeAsset, PolicyHeaderOfEachPage) {
  std::string hashes;
  for (const auto& h : ASSET_TABLE.script_hashes) hashes += " " + std::string(h);
  const std::string expected = "default-src 'self'; script-src 'self'" + hashes +
                               "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
                               "connect-src ipc: http://ipc.localhost";
  for (const char* page : {"/index.html", "/tray.html", "/pet.html"}) {
    auto served = serve_asset(ASSET_TABLE, page, kContentSecurityPolicy);
    ASSERT_TRUE(served && served->csp) << page;
    EXPECT_EQ(*served->csp, expected) << page;
  }
}

}  // namespace
}  // namespace kavro
