#include "platform/base/json_parse.h"

#include <string>
#include <vector>

namespace kavro {
namespace {

using nlohmann::json;

template <class Json>
Result<Json> parse_limited(std::string_view text) {
  if (auto error = json_nesting_error(text)) return fail(std::move(*error));
  Json value = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return fail("The text is not valid JSON.");
  return value;
}

// The longest start of `text` (valid UTF-8) of at most `most` bytes that
// ends on a character's end.
std::size_t whole_chars_within(const std::string& text, std::size_t most) {
  if (text.size() <= most) return text.size();
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return end;
}

// Builds the value from the parser's events, keeping only what lies within
// the bounds.  The parser checks the whole text; a part that is dropped is
// read past without anything being built for it.
class BoundedBuilder {
 public:
  BoundedBuilder(const JsonBounds& bounds, JsonCuts& cuts) : bounds_(bounds), cuts_(cuts) {}

  json take() { return std::move(root_); }

  bool null() { return put(json(nullptr)); }
  bool boolean(bool b) { return put(json(b)); }
  bool number_integer(json::number_integer_t n) { return put(json(n)); }
  bool number_unsigned(json::number_unsigned_t n) { return put(json(n)); }
  bool number_float(json::number_float_t n, const std::string&) { return put(json(n)); }
  bool binary(json::binary_t&) { return true; }

  // `s` is the parser's own buffer: it is copied, never moved, so that a
  // short string does not carry off the room a long one grew it to.
  bool string(std::string& s) {
    if (skipping_ > 0) return true;
    if (s.size() > bounds_.most_string_bytes) {
      s.resize(whole_chars_within(s, bounds_.most_string_bytes));
      s.shrink_to_fit();
      cuts_.strings = true;
    }
    if (!admit(s.size())) return true;
    place(json(s));
    return true;
  }

  bool start_object(std::size_t) { return open(json::value_t::object); }
  bool start_array(std::size_t) { return open(json::value_t::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& name) {
    if (skipping_ > 0) return true;
    key_kept_ = false;
    std::size_t& members = open_.back().children;
    if (members >= bounds_.most_members) {
      cuts_.members = true;
      return true;
    }
    ++members;
    if (name.size() > bounds_.most_string_bytes) {
      cuts_.strings = true;
      return true;
    }
    key_ = name;
    key_kept_ = true;
    key_bytes_ = name.size();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  struct Open {
    json* value;
    std::size_t children = 0;
  };

  // Whether a value holding `text` bytes of string may go where the parser
  // stands now; counts it when so.  A member is dropped whole, its name
  // with its value.
  bool admit(std::size_t text = 0) {
    if (!open_.empty()) {
      Open& parent = open_.back();
      if (parent.value->is_object()) {
        if (!key_kept_) return false;
        text += key_bytes_;
      } else if (parent.children >= bounds_.most_elements) {
        cuts_.elements = true;
        if (!bounds_.keep_last_elements) return false;
        // The oldest go once the list holds twice its bound, so that each
        // element is moved a bounded number of times.
        if (parent.children >= 2 * bounds_.most_elements) drop_oldest(parent, bounds_.most_elements);
      }
    }
    if (values_ >= bounds_.most_values) {
      cuts_.values = true;
      return false;
    }
    if (bounds_.most_text_bytes - text_bytes_ < text) {
      cuts_.text = true;
      return false;
    }
    if (!open_.empty() && open_.back().value->is_array()) ++open_.back().children;
    ++values_;
    text_bytes_ += text;
    return true;
  }

  // The value placed where the parser stands; admit() said yes.
  json* place(json value) {
    if (open_.empty()) {
      root_ = std::move(value);
      return &root_;
    }
    json& parent = *open_.back().value;
    if (parent.is_object()) {
      key_kept_ = false;
      json& slot = parent[key_];
      slot = std::move(value);
      return &slot;
    }
    parent.push_back(std::move(value));
    return &parent.back();
  }

  bool put(json value) {
    if (skipping_ > 0 || !admit()) return true;
    place(std::move(value));
    return true;
  }

  bool open(json::value_t type) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (open_.size() >= bounds_.most_depth) {
      cuts_.depth = true;
      skipping_ = 1;
      return true;
    }
    if (!admit()) {
      skipping_ = 1;
      return true;
    }
    open_.push_back(Open{place(json(type))});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    Open& closing = open_.back();
    if (closing.value->is_array() && closing.children > bounds_.most_elements)
      drop_oldest(closing, closing.children - bounds_.most_elements);
    open_.pop_back();
    return true;
  }

  // Takes the first `count` elements out of an array being built and gives
  // back what they counted against the bounds.
  void drop_oldest(Open& list, std::size_t count) {
    auto& items = list.value->get_ref<json::array_t&>();
    for (std::size_t i = 0; i < count; ++i) uncount(items[i]);
    items.erase(items.begin(), items.begin() + static_cast<std::ptrdiff_t>(count));
    list.children -= count;
  }

  void uncount(const json& value) {
    --values_;
    if (value.is_string()) text_bytes_ -= value.get_ref<const std::string&>().size();
    if (value.is_object())
      for (const auto& [name, member] : value.items()) {
        text_bytes_ -= name.size();
        uncount(member);
      }
    if (value.is_array())
      for (const auto& element : value) uncount(element);
  }

  const JsonBounds& bounds_;
  JsonCuts& cuts_;
  json root_;
  // The arrays and objects being built, outermost first; elements of an
  // array may be added only to the innermost, so the pointers stay good.
  std::vector<Open> open_;
  // Levels of a dropped array or object the parser is inside.
  std::size_t skipping_ = 0;
  // The name of the member whose value comes next, and whether it is kept.
  std::string key_;
  bool key_kept_ = false;
  std::size_t key_bytes_ = 0;
  std::size_t values_ = 0;
  std::size_t text_bytes_ = 0;
};

}  // namespace

Result<nlohmann::json> parse_json(std::string_view text) { return parse_limited<nlohmann::json>(text); }

Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text) {
  return parse_limited<nlohmann::ordered_json>(text);
}

Result<nlohmann::json> parse_json_bounded(std::string_view text, const JsonBounds& bounds, JsonCuts& cuts) {
  cuts = JsonCuts{};
  if (auto error = json_nesting_error(text)) return fail(std::move(*error));
  BoundedBuilder builder(bounds, cuts);
  if (!json::sax_parse(text.begin(), text.end(), &builder)) {
    cuts = JsonCuts{};
    return fail("The text is not valid JSON.");
  }
  return builder.take();
}

}  // namespace kavro
