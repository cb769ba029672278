/*
 * Reads the service's exit-path reply into graded path stats. It keeps at most the newest 1440
 * samples, each holding a round-trip time or left empty, and grades them through path_stats. It
 * then replaces the loss with one worked out from the sent and received totals of every listed
 * sample, and the level with the reply's own word when that word is recognised.
 */
#include "watch/exit_path_reply.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "watch/path_stats.h"

namespace kavro {
namespace {

using nlohmann::json;
// Lets lost × 100 be worked out without overflowing 64 bits.
__extension__ using Wide = unsigned __int128;

// A day of samples a minute apart: more than the page's chart shows.
constexpr std::size_t kMostExitPathSamples = 1440;

// Accepts a JSON integer only when it is non-negative; floats, strings and negatives give none.
std::optional<std::uint64_t> non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
    return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

}  // namespace

std::optional<PathStats> read_exit_path_reply(const json& reply, std::vector<std::string>* cuts) {
  if (!reply.is_object() || reply.empty()) return std::nullopt;
  auto items = reply.find("samples");
  if (items == reply.end() || !items->is_array()) return std::nullopt;

  std::vector<RouteSample> samples;
  std::uint64_t sent_total = 0;
  std::uint64_t recv_total = 0;
  // The newest samples come last: those are kept.  The loss counts them all.
  const std::size_t skipped = items->size() > kMostExitPathSamples ? items->size() - kMostExitPathSamples : 0;
  if (skipped > 0 && cuts)
    cuts->push_back(
        fmt::format("the reply lists {} samples; only the newest {} are kept", items->size(), kMostExitPathSamples));
  std::size_t index = 0;
  for (const auto& item : *items) {
    // Skipped items still add to the loss totals below.
    const bool kept = index++ >= skipped;
    // A non-object item takes its place as an empty sample, so later samples keep their positions.
    if (!item.is_object() || item.empty()) {
      if (kept) samples.emplace_back();
      continue;
    }
    auto member = [&item](const char* name) -> std::optional<std::uint64_t> {
      auto it = item.find(name);
      return it == item.end() ? std::nullopt : non_negative_integer(*it);
    };
    sent_total = saturating_add(sent_total, member("sent").value_or(0));
    RouteSample sample;
    if (auto recv = member("recv")) {
      recv_total = saturating_add(recv_total, *recv);
      auto rtt = member("rtt");
      // A sample has a time only if something came back; a zero rtt is raised to 1.
      if (*recv > 0 && rtt) sample = std::max<std::uint32_t>(static_cast<std::uint32_t>(*rtt), 1);
    }
    if (kept) samples.push_back(sample);
  }

  PathStats stats = path_stats(PathMode::Exit, std::move(samples), 60);
  if (sent_total > 0) {
    // Example: sent 200, recv 150 gives lost 50 and loss 25; recv above sent gives 0.
    const std::uint64_t lost = sent_total - std::min(recv_total, sent_total);
    stats.loss = static_cast<std::uint32_t>(static_cast<Wide>(lost) * 100 / sent_total);
  }
  if (auto level = reply.find("level"); level != reply.end() && level->is_string()) {
    const auto& word = level->get_ref<const std::string&>();
    // Any other word leaves the level from path_stats.
    if (word == "good" || word == "fair" || word == "poor" || word == "down") stats.level = word;
    else if (word == "excellent") stats.level = "good";
  }
  return stats;
}

}  // namespace kavro
