#pragma once
// Runs external programs without a shell: one argument per item, standard
// input from /dev/null, standard output and standard error captured.
//
// Every run has a time limit.  The program starts in a process group of
// its own; at the limit the whole group is killed.  The call returns once
// the program itself has ended: a process it left behind holding its
// outputs open is not waited for.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/utf8_text.h"
#include "platform/base/result.h"

namespace kavro {

// The limit of nmcli, resolvectl, systemctl, ip, id and the resolv.conf
// script run as root: generous, they answer within a second or two.
inline constexpr std::chrono::milliseconds kProgramTimeLimit{std::chrono::seconds(30)};

// What a program did: its exit status or the signal that ended it, and
// its two outputs as raw bytes.
struct ProgramOutcome {
  std::optional<int> exit_code;  // none when a signal ended it
  std::optional<int> signal;
  std::string out;
  std::string err;
  bool timed_out = false;  // killed at the time limit

  bool ok() const { return exit_code == 0; }
};

// Starts `program` (looked up in PATH when it holds no slash) with `args`
// and the process's environment plus `extra_env` ("NAME=value" items,
// replacing variables of the same name) and waits for its end, at most
// `limit`.  The error is the system's description "{} (os error {})" when
// it could not be started.
Result<ProgramOutcome> run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env = {},
                                   std::chrono::milliseconds limit = kProgramTimeLimit);

// The trimmed standard output of a program that exited with 0, else an
// English error text:
//   "{program} could not be run: {os error}"
//   "{program} did not finish within {limit}"
//   the trimmed standard error, when it is not empty
//   "{program} failed (killed)"
//   "{program} failed (exit N): {last non-empty output line, first 200 chars}"
//   "{program} failed (exit N)"
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args,
                                std::chrono::milliseconds limit = kProgramTimeLimit);

// "{program} did not finish within 30 seconds" (or "... 250 ms").
std::string time_limit_text(const std::string& program, std::chrono::milliseconds limit);

// Whether `program` would be found: a path to an executable file, or a
// name with an executable file of that name in a folder of PATH.
bool program_installed(const std::string& program);

}  // namespace kavro
