#pragma once
// Runs external programs without a shell: one argument per item, standard
// input from /dev/null, standard output and standard error captured.  No
// time-out: the call waits for the program's end.
#include <optional>
#include <string>
#include <vector>

#include "dns/command_runner_text.h"
#include "platform/result.h"

namespace kavro {

// What a program did: its exit status or the signal that ended it, and
// its two outputs as raw bytes.
struct ProgramOutcome {
  std::optional<int> exit_code;  // none when a signal ended it
  std::optional<int> signal;
  std::string out;
  std::string err;

  bool ok() const { return exit_code == 0; }
};

// Starts `program` (looked up in PATH when it holds no slash) with `args`
// and the process's environment plus `extra_env` ("NAME=value" items,
// replacing variables of the same name) and waits for its end.  The error
// is the system's description "{} (os error {})" when it could not be
// started.
Result<ProgramOutcome> run_program(const std::string& program, const std::vector<std::string>& args,
                                   const std::vector<std::string>& extra_env = {});

// The trimmed standard output of a program that exited with 0, else an
// English error text:
//   "{program} could not be run: {os error}"
//   the trimmed standard error, when it is not empty
//   "{program} failed (killed)"
//   "{program} failed (exit N): {last non-empty output line, first 200 chars}"
//   "{program} failed (exit N)"
Result<std::string> run_command(const std::string& program, const std::vector<std::string>& args);

}  // namespace kavro
