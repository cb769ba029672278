#pragma once
// Parses an HTML page as a browser does and writes the tree back in the
// standard serialised form (every element closed, attribute values double
// quoted, text escaped), so the pages are embedded in one normal form.
#include <string>
#include <string_view>

namespace kavro::tools {

// The page re-serialised; an HTML parser accepts any input, so this
// cannot fail.
std::string normalize_html(std::string_view page);

}  // namespace kavro::tools
