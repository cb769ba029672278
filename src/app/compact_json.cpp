#include "app/compact_json.h"

#include <charconv>
#include <cmath>

#include "app/utf8_text.h"

namespace kavro {

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto c = next_char(text, pos);
    if (!c) {
      out += "\xef\xbf\xbd";
      continue;
    }
    switch (*c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (*c < 0x20) {
          out += "\\u00";
          out += kHex[*c >> 4];
          out += kHex[*c & 0xf];
        } else {
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
}

void CompactJson::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

CompactJson& CompactJson::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}

CompactJson& CompactJson::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}

CompactJson& CompactJson::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}

CompactJson& CompactJson::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}

CompactJson& CompactJson::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

CompactJson& CompactJson::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

CompactJson& CompactJson::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}

CompactJson& CompactJson::null() {
  before_value();
  out_ += "null";
  return *this;
}

CompactJson& CompactJson::unsigned_number(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

CompactJson& CompactJson::signed_number(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}

CompactJson& CompactJson::real(double value) {
  if (!std::isfinite(value)) return null();
  before_value();
  char buffer[32];
  auto done = std::to_chars(buffer, buffer + sizeof buffer, value);
  out_.append(buffer, done.ptr);
  return *this;
}

}  // namespace kavro
