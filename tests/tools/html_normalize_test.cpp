/*
 * Checks that normalize_html parses a page and writes its tree back in one standard form. A table
 * pairs each input with its exact expected output, and each output must map to itself. A second
 * test runs every .html file in KAVRO_WEB_DIR through the function. Each result must be a fixed
 * point, must open with the doctype and html element, and must still hold every script source the
 * raw page names.
 */
#include "html_normalize.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace kavro::tools {
namespace {

// name labels a failure; normal is the expected output and is also used as input for the
// fixed-point check.
struct Case {
  const char* name;
  const char* page;
  const char* normal;
};

// The expected strings show the rules by example: a bare checked becomes checked="", a
// single-quoted value holding a double quote gets &quot;, and a stray </br> turns into a second
// <br>.
const Case kCases[] = {
    {"implied elements and doctype", "<!doctype html><title>A</title><p>x",
     "<!DOCTYPE html><html><head><title>A</title></head><body><p>x</p></body></html>"},
    {"attributes double quoted, names lower case", "<body><input TYPE=checkbox checked data-x='a\"b'>",
     "<html><head></head><body><input type=\"checkbox\" checked=\"\" data-x=\"a&quot;b\"></body></html>"},
    {"text escaped, raw text elements kept",
     "<body><p>a &amp; b &lt; c&nbsp;d</p><script>if (a < b && c) x();</script><style>p>a{}</style>",
     "<html><head></head><body><p>a &amp; b &lt; c&nbsp;d</p><script>if (a < b && c) x();</script>"
     "<style>p>a{}</style></body></html>"},
    {"void elements have no end tag, stray end tags are dropped", "<body><br></br><img src=a.png></span>",
     "<html><head></head><body><br><br><img src=\"a.png\"></body></html>"},
    {"svg keeps its cased names", "<body><svg viewbox=\"0 0 2 2\"><lineargradient id=g></lineargradient></svg>",
     "<html><head></head><body><svg viewBox=\"0 0 2 2\"><linearGradient id=\"g\"></linearGradient></svg>"
     "</body></html>"},
    {"comments and Persian text", "<body><!-- note --><p dir=rtl>رله‌ها</p>",
     "<html><head></head><body><!-- note --><p dir=\"rtl\">رله‌ها</p></body></html>"},
    {"unknown and custom elements", "<body><x-card Role=x>t</x-card>",
     "<html><head></head><body><x-card role=\"x\">t</x-card></body></html>"},
};

TEST(NormalizeHtml, WritesTheParsedTreeInStandardForm) {
  for (const auto& c : kCases) {
    EXPECT_EQ(normalize_html(c.page), c.normal) << c.name;
    // The normal form is a fixed point: parsing it again changes nothing.
    EXPECT_EQ(normalize_html(c.normal), c.normal) << c.name;
  }
}

TEST(NormalizeHtml, ThePagesAreFixedPointsAndKeepTheirScripts) {
  int pages = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KAVRO_WEB_DIR)) {
    if (entry.path().extension() != ".html") continue;
    ++pages;
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string page{std::istreambuf_iterator<char>(in), {}};
    const std::string once = normalize_html(page);
    EXPECT_EQ(normalize_html(once), once) << entry.path();
    EXPECT_TRUE(once.starts_with("<!DOCTYPE html><html")) << entry.path();
    // Every script the page names is still named.
    for (std::size_t at = page.find("<script src=\""); at != std::string::npos;
         at = page.find("<script src=\"", at + 1)) {
      // The piece runs from the match up to and including the next double quote after the
      // 13-character prefix, so <script src="a.js"> gives <script src="a.js". It is found only if
      // the output keeps that exact text.
      const std::string src = page.substr(at, page.find('"', at + 13) - at + 1);
      EXPECT_NE(once.find(src), std::string::npos) << entry.path() << " lost " << src;
    }
  }
  // Three or more pages must be seen, so an empty or wrong folder fails instead of passing with
  // nothing checked.
  EXPECT_GE(pages, 3);
}

}  // namespace
}  // namespace kavro::tools
