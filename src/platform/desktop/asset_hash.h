#pragma once
// The Content-Security-Policy hash-source of a script: "'sha256-" + the
// Base64 SHA-256 of its bytes + "'".  Used by the build-time asset tool
// and by the tests that check its output.
#include <string>
#include <string_view>

namespace kavro {

std::string csp_hash_source(std::string_view bytes);

}  // namespace kavro
