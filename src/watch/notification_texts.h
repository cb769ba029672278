#pragma once
// The texts of every desktop notification, in English and Persian, and the
// display names of the exit hubs they mention.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kavro {

class SharedState;

// One "{name}" in a body and the text that takes its place.
struct Placeholder {
  std::string name;
  std::string value;
};

struct NotificationText {
  std::string title;
  std::string body;
  bool operator==(const NotificationText&) const = default;
};

// True exactly when the interface language is the two characters "fa".
bool ui_is_persian(const SharedState& state);

// The texts of `key` in one language; a key outside the table gives the
// title "KAVRO" and the body "{message}".  Every "{name}" of the
// placeholder in the body is replaced by its value (the value is not
// scanned again); the title never changes.
NotificationText notification_text(bool persian, std::string_view key,
                                   const std::optional<Placeholder>& placeholder = std::nullopt);
// The same in the interface language.
NotificationText notification_text(const SharedState& state, std::string_view key,
                                   const std::optional<Placeholder>& placeholder = std::nullopt);

// The four best-known hubs by their own names; any other id by the title
// of the first hub the service lists with that id, else the id itself.
std::string hub_display_name(const SharedState& state, std::string_view hub_id);

}  // namespace kavro
