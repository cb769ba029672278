#include "state/settings_writer.h"

#include <algorithm>

namespace kavro {

SettingsWriter::SettingsWriter(std::filesystem::path dir, FileWriteHooks hooks)
    : dir_(std::move(dir)), hooks_(std::move(hooks)) {}

Status SettingsWriter::write(const std::function<void(Settings&)>& change, std::string what) {
  Status written;
  jobs_.run_now([&] { written = update_settings(dir_, change, hooks_); }, std::move(what));
  return written;
}

std::function<void()> SettingsWriter::track(std::function<void()> job, std::string what) {
  return jobs_.track(std::move(job), std::move(what));
}

bool SettingsWriter::finish(std::chrono::steady_clock::duration limit) { return jobs_.finish(limit); }

std::vector<std::string> SettingsWriter::unfinished() const {
  // A job handed to another thread that is writing shows twice (the job
  // and its write): each change is named once.
  std::vector<std::string> out;
  for (auto& what : jobs_.unfinished())
    if (std::find(out.begin(), out.end(), what) == out.end()) out.push_back(std::move(what));
  return out;
}

}  // namespace kavro
