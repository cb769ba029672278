#pragma once
// Reads a command's arguments by name, each with its JSON type.  Keys not
// asked for are ignored.  A failure is the text the page gets:
//   invalid args `KEY` for command `NAME`: CAUSE
// where CAUSE is "command NAME missing required key KEY" for a missing key
// and "invalid type: FOUND, expected WANTED" for a value of another type
// (null included).  Arguments that are not a JSON object hold no keys.
// The texts that go on to the service (email, password, phone, code, hub)
// have a length limit each; a longer one fails with a text naming it.
#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/result.h"

namespace kavro {

using Rect = std::array<double, 4>;  // left, top, width, height

class ArgReader {
 public:
  ArgReader(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

  Result<bool> boolean(std::string_view key) const;
  Result<std::string> string(std::string_view key) const;
  Result<double> number(std::string_view key) const;
  // Absent or null: none; otherwise an array of exactly four numbers.
  Result<std::optional<Rect>> optional_rect(std::string_view key) const;

 private:
  const nlohmann::json* find(std::string_view key) const;
  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view cause) const;
  std::string wrong_type(std::string_view key, const nlohmann::json& found, std::string_view wanted) const;

  std::string_view command_;
  const nlohmann::json& args_;
};

}  // namespace kavro
