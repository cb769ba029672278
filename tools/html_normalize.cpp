/*
 * Parses an HTML page with gumbo and writes the parsed tree back out as a single HTML string, so
 * pages that parse alike come out alike. normalize_html parses the page, then write_node walks the
 * tree depth-first and passes each element's written name down as the parent of its children.
 * tag_name, attribute_name and escape decide names, namespace prefixes and entity encoding. Void
 * HTML elements get no end tag, text under raw-text parents is copied unescaped, and every
 * attribute value is double-quoted.
 */
#include "html_normalize.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>

namespace kavro::tools {
namespace {

// Matched against the written name, and only for elements in the HTML namespace, which are then
// written with no children and no end tag.
constexpr std::array kVoidElements{"area", "base",  "basefont", "bgsound", "br",   "col",   "embed",  "frame", "hr",
                                   "img",  "input", "keygen",   "link",    "meta", "param", "source", "track", "wbr"};
// Text inside these is written as it stands (noscript too: pages run with
// scripts on).
constexpr std::array kRawTextParents{"style",   "script",   "xmp",       "iframe",
                                     "noembed", "noframes", "plaintext", "noscript"};

template <std::size_t N>
bool listed(const std::array<const char*, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return name == n; });
}

// The byte goes through unsigned char so that tolower never receives a negative value from a
// non-ASCII byte.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string tag_name(const GumboElement& element) {
  if (element.tag != GUMBO_TAG_UNKNOWN && element.tag_namespace != GUMBO_NAMESPACE_SVG) {
    return gumbo_normalized_tagname(element.tag);
  }
  GumboStringPiece original = element.original_tag;
  // Trims the original piece down to the bare name, without angle brackets or attributes, before
  // it is used below.
  gumbo_tag_from_original_text(&original);
  // SVG elements get the mixed-case name gumbo knows for them, if any; unknown non-SVG tags fall
  // through to the lowercased original.
  if (element.tag_namespace == GUMBO_NAMESPACE_SVG) {
    if (const char* cased = gumbo_normalize_svg_tagname(&original)) return cased;
    if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
  }
  return lower(std::string_view(original.data, original.length));
}

// Example: the text "a<b" becomes "a&lt;b", while the attribute value say "hi" becomes say
// &quot;hi&quot;. The UTF-8 no-break space pair is written as &nbsp;, and the index skips its
// second byte.
void escape(std::string& out, std::string_view text, bool attribute) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '&') {
      out += "&amp;";
    } else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
      out += "&nbsp;";
      ++i;
    } else if (attribute && c == '"') {
      out += "&quot;";
    } else if (!attribute && c == '<') {
      out += "&lt;";
    } else if (!attribute && c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
}

std::string attribute_name(const GumboAttribute& attr) {
  switch (attr.attr_namespace) {
    case GUMBO_ATTR_NAMESPACE_XLINK: return "xlink:" + std::string(attr.name);
    case GUMBO_ATTR_NAMESPACE_XML: return "xml:" + std::string(attr.name);
    case GUMBO_ATTR_NAMESPACE_XMLNS:
      // A bare xmlns stays as it is; any other name in that namespace gets the xmlns: prefix, as
      // in xmlns:xlink.
      return std::string_view(attr.name) == "xmlns" ? "xmlns" : "xmlns:" + std::string(attr.name);
    default: return attr.name;
  }
}

// Declared ahead because write_children and write_node call each other.
void write_node(std::string& out, const GumboNode& node, std::string_view parent);

void write_children(std::string& out, const GumboVector& children, std::string_view parent) {
  for (unsigned i = 0; i < children.length; ++i) {
    write_node(out, *static_cast<const GumboNode*>(children.data[i]), parent);
  }
}

void write_node(std::string& out, const GumboNode& node, std::string_view parent) {
  switch (node.type) {
    case GUMBO_NODE_DOCUMENT:
      // Only the doctype's name is written, and the document's children get an empty parent so
      // their text is escaped.
      if (node.v.document.has_doctype) out += "<!DOCTYPE " + std::string(node.v.document.name) + ">";
      write_children(out, node.v.document.children, {});
      return;
    case GUMBO_NODE_ELEMENT:
    case GUMBO_NODE_TEMPLATE: {
      const GumboElement& element = node.v.element;
      const std::string name = tag_name(element);
      out += '<';
      out += name;
      for (unsigned i = 0; i < element.attributes.length; ++i) {
        const auto& attr = *static_cast<const GumboAttribute*>(element.attributes.data[i]);
        out += ' ';
        out += attribute_name(attr);
        out += "=\"";
        escape(out, attr.value, true);
        out += '"';
      }
      out += '>';
      if (element.tag_namespace == GUMBO_NAMESPACE_HTML && listed(kVoidElements, name)) return;
      write_children(out, element.children, name);
      out += "</" + name + ">";
      return;
    }
    case GUMBO_NODE_TEXT:
    case GUMBO_NODE_WHITESPACE:
    case GUMBO_NODE_CDATA:
      if (listed(kRawTextParents, parent)) {
        out += node.v.text.text;
      } else {
        escape(out, node.v.text.text, false);
      }
      return;
    case GUMBO_NODE_COMMENT:
      out += "<!--";
      out += node.v.text.text;
      out += "-->";
      return;
  }
}

}  // namespace

std::string normalize_html(std::string_view page) {
  // The deleter hands the output back to gumbo with the same options that parsed it.
  std::unique_ptr<GumboOutput, void (*)(GumboOutput*)> parsed(
      gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size()),
      [](GumboOutput* o) { gumbo_destroy_output(&kGumboDefaultOptions, o); });
  std::string out;
  // An eighth extra leaves room for entities that grow the text.
  out.reserve(page.size() + page.size() / 8);
  write_node(out, *parsed->document, {});
  return out;
}

}  // namespace kavro::tools
