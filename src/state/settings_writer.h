#pragma once
// The one path of every write of settings.json in the program: the
// composition root makes it and hands it down (inside the shared state),
// and the exit waits for every write that went through it, whichever
// thread made it: the commands' writes handed to the pool, the account's
// (sign-in, sign-out, its label), the watchers', setup's.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/exit_jobs.h"
#include "platform/base/result.h"
#include "state/file_io.h"
#include "state/settings.h"

namespace kavro {

class SettingsWriter {
 public:
  // dir: the folder of settings.json; hooks: what the writes do between
  // their steps (empty but in tests).
  explicit SettingsWriter(std::filesystem::path dir, FileWriteHooks hooks = {});
  SettingsWriter(const SettingsWriter&) = delete;
  SettingsWriter& operator=(const SettingsWriter&) = delete;

  // update_settings on the calling thread, counted among the writes the
  // exit waits for while it runs.  `what` says in a few words what it
  // carries (for the log, when the exit cannot wait for it).
  Status write(const std::function<void(Settings&)>& change, std::string what);

  // A job that writes (through write()) on another thread: tracked from
  // now on, so that the exit runs it when no thread has begun it yet.
  std::function<void()> track(std::function<void()> job, std::string what);

  // At exit: runs the tracked jobs not begun yet, then waits up to `limit`
  // for the writes under way, those that begin meanwhile included;
  // whether all are done.
  bool finish(std::chrono::steady_clock::duration limit);
  // What the writes not done yet carry, oldest first.
  std::vector<std::string> unfinished() const;

 private:
  const std::filesystem::path dir_;
  const FileWriteHooks hooks_;
  ExitJobs jobs_;
};

}  // namespace kavro
