#pragma once
// The longest text of each kind the client takes from the service's
// replies, in characters.  Every text that reaches a page, a stored file
// or the log passes one of these: a text for display that runs longer is
// cut to its first characters; an identifier, address, token or link that
// runs longer names nothing the client could use or send back, and counts
// as missing.
#include <cstddef>

namespace kavro::reply_text {

// Hub ids, also as a notice's route and stand-in.
inline constexpr std::size_t kMostIdChars = 128;
// An address as text (an IPv6 one is at most 45).
inline constexpr std::size_t kMostAddressChars = 64;
// A one-word level or kind.
inline constexpr std::size_t kMostWordChars = 32;
// A hub's title, a plan's name, a device's label, a time-left wording.
inline constexpr std::size_t kMostNameChars = 200;
// A hub's subtitle and note.
inline constexpr std::size_t kMostNoteChars = 500;
// A sentence for the user: a notice, the service's error text or warning.
inline constexpr std::size_t kMostMessageChars = 1000;
// An e-mail address (the most a mail path holds) and a phone number.
inline constexpr std::size_t kMostEmailChars = 254;
inline constexpr std::size_t kMostPhoneChars = 32;
// A link opened in the browser or shown to be copied.
inline constexpr std::size_t kMostLinkChars = 2048;
// A session token, a sign-in's id and secret.
inline constexpr std::size_t kMostTokenChars = 8192;
// The code shown for a browser sign-in.
inline constexpr std::size_t kMostCodeChars = 64;
// The service's error code or text in a log line.
inline constexpr std::size_t kMostLoggedChars = 200;

}  // namespace kavro::reply_text
