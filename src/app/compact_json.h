#pragma once
// A writer of compact JSON (no white space between tokens) that puts the
// keys exactly in the order they are written.  Strings are escaped as JSON
// asks (quote, backslash, U+0000 to U+001F) and kept as UTF-8 otherwise; a
// malformed byte becomes U+FFFD.  A double is written in the shortest form
// that reads back as the same value, null when it is not finite.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

class CompactJson {
 public:
  CompactJson& begin_object();
  CompactJson& end_object();
  CompactJson& begin_array();
  CompactJson& end_array();
  CompactJson& key(std::string_view name);

  CompactJson& string(std::string_view text);
  CompactJson& boolean(bool value);
  CompactJson& null();
  CompactJson& unsigned_number(std::uint64_t value);
  CompactJson& signed_number(std::int64_t value);
  CompactJson& real(double value);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  std::vector<bool> first_;  // per open container: nothing written in it yet
  bool after_key_ = false;
};

// Appends the text as a JSON string literal.
void append_json_string(std::string& out, std::string_view text);

}  // namespace kavro
