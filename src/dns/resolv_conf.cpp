#include "dns/resolv_conf.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <fstream>
#include <iterator>

#include "dns/command_runner.h"
#include "dns/net_queries.h"
#include "platform/base/ascii_text.h"
#include "platform/base/log.h"
#include "platform/base/log_targets.h"

namespace kavro {
namespace {

constexpr std::string_view kScriptRunning = "resolv.conf script running";

bool running_as_root(const ResolvConfSetup& setup) {
  auto out = run_command(setup.id, {"-u"});
  return out && *out == "0";
}

}  // namespace

Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep) {
  return rewrite_resolv_conf(servers, keep, ResolvConfSetup{});
}

Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep, const ResolvConfSetup& setup) {
  for (const auto& server : servers) {
    if (!is_ip_address(server)) return fail(fmt::format("{} is not a DNS server address", server));
  }
  const bool root = running_as_root(setup);
  const std::string keep_value = fmt::format("KAVRO_KEEP={}", keep ? 1 : 0);
  const std::string mark_value = fmt::format("KAVRO_MARK={}", RESOLV_CONF_MARK);
  const std::string script = resolv_conf_script(setup);

  std::vector<std::string> args;
  if (!root) args = {setup.env, keep_value, mark_value, setup.shell};
  args.insert(args.end(), {"-c", script, "sh"});
  args.insert(args.end(), servers.begin(), servers.end());

  if (log::max_level() >= log::Level::Debug) {
    std::string what = servers.empty() ? "restore" : fmt::format("{}", fmt::join(servers, " "));
    log::debug(log::target::dns_linux, "resolv.conf: {} ({})", what, root ? "root" : "pkexec");
  }

  const auto limit = root ? setup.script_limit : setup.prompt_limit;
  auto outcome = root ? run_program(setup.shell, args, {keep_value, mark_value}, limit)
                      : run_program(setup.pkexec, args, {}, limit);
  if (!outcome) return fail(fmt::format("{} could not be run: {}", root ? "sh" : "pkexec", outcome.error()));
  if (outcome->timed_out) {
    return fail(
        fmt::format("/etc/resolv.conf could not be changed: {}", time_limit_text(root ? "sh" : "pkexec", limit)));
  }
  if (outcome->exit_code == 0) return true;
  if (outcome->exit_code == 3) return false;
  // pkexec answers 126 (dialog dismissed) and 127 (not allowed) without
  // starting the script; the same statuses from a command inside the
  // script are failures of the script.
  const bool script_ran = outcome->out.find(kScriptRunning) != std::string::npos;
  if (!root && !script_ran && (outcome->exit_code == 126 || outcome->exit_code == 127)) {
    return fail("Administrator permission is needed to change /etc/resolv.conf.");
  }
  std::string status = outcome->exit_code ? fmt::format("Some({})", *outcome->exit_code) : "None";
  return fail(fmt::format("/etc/resolv.conf could not be changed (exit {}): {}", status,
                          trim_ascii_space(lossy_utf8(outcome->err))));
}

bool written_by_the_script(std::string_view text) {
  constexpr std::string_view mark = "# Written by KAVRO";
  while (true) {
    auto end = text.find('\n');
    if (text.substr(0, end).starts_with(mark)) return true;
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end + 1);
  }
}

bool resolv_conf_rewritten(const ResolvConfSetup& setup) {
  struct stat st {};
  if (::lstat(setup.backup.c_str(), &st) == 0) return true;
  std::ifstream in(setup.file, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return written_by_the_script(text);
}

}  // namespace kavro
