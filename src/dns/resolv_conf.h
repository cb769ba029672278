#pragma once
// The privileged rewrite of /etc/resolv.conf: one fixed shell script run
// as root, directly when the process is root, otherwise through pkexec.
// While the relays are set the script keeps the file it first replaced as
// /etc/resolv.conf.kavro and can move it back.
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

namespace kavro {

// First line of every file the script writes.
inline constexpr std::string_view RESOLV_CONF_MARK =
    "# Written by KAVRO while it is connected; the original is /etc/resolv.conf.kavro";

// Where the rewrite works, which programs it runs and how long it waits
// for them.  The defaults are the only values a release build uses; tests
// point them at a scratch folder and stand-in programs.
struct ResolvConfSetup {
  std::filesystem::path file = "/etc/resolv.conf";
  std::filesystem::path backup = "/etc/resolv.conf.kavro";
  std::string pkexec = "/usr/bin/pkexec";
  std::string id = "/usr/bin/id";
  std::string env = "/usr/bin/env";
  std::string shell = "/bin/sh";
  // The script run as root; through pkexec the time includes a person
  // reading the password dialog and typing.
  std::chrono::milliseconds script_limit{std::chrono::seconds(30)};
  std::chrono::milliseconds prompt_limit{std::chrono::minutes(5)};
};

// Whether a resolv.conf text is one the script wrote: a line of it begins
// with "# Written by KAVRO".
bool written_by_the_script(std::string_view text);

// Whether the rewrite has left anything in place: the saved copy (a file or
// a link), or a file it wrote.  Needs no administrator rights.
bool resolv_conf_rewritten(const ResolvConfSetup& setup);

// The script run by /bin/sh as root: "sh" as $0, the servers as $1...;
// KAVRO_KEEP (1 or 0) and KAVRO_MARK in its environment.  Exit status 0:
// done; 3: a restore found no backup; other: a command inside failed.
extern const std::string_view RESOLV_CONF_SCRIPT;

// RESOLV_CONF_SCRIPT with the setup's file and backup in place of
// /etc/resolv.conf and /etc/resolv.conf.kavro.
std::string resolv_conf_script(const ResolvConfSetup& setup);

// Writes the servers (with the marker line and the kept search, domain
// and options lines) into the file, keeping the backup when `keep`, or,
// for an empty list, moves the backup back.  true: done; false: a restore
// found no backup; error: one of the texts the user sees.
Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep);
Result<bool> rewrite_resolv_conf(const std::vector<std::string>& servers, bool keep, const ResolvConfSetup& setup);

}  // namespace kavro
