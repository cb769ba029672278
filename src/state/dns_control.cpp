#include "state/dns_control.h"

#include <algorithm>
#include <functional>
#include <optional>

#include "platform/base/log.h"
#include "platform/base/log_targets.h"
#include "state/file_io.h"

namespace kavro {
namespace {

// Whether the file now holds the list (a deletion that fails still counts:
// there is nothing a retry would do better).
bool write_backups(const std::filesystem::path& path, const std::vector<DnsBackup>& list) {
  if (list.empty()) {
    // Another account's file was never used, and is left as it is.
    remove_state_file(path);
    return true;
  }
  log::debug(log::target::dns, "dns backup saved: {}", backups_debug_form(list));
  if (auto written = write_backup_file(path, list); !written) {
    log::error(log::target::dns, "dns backup could not be written to {}: {}", path.string(), written.error());
    return false;
  }
  return true;
}

}  // namespace

// The list the file was last given.  Only touched with `switching` held
// (the backend calls the sink inside the switches).
struct BackupFileMirror {
  std::filesystem::path path;
  std::optional<std::vector<DnsBackup>> written;

  void write(const std::vector<DnsBackup>& list) {
    // A switch has just written this very list (before it changed the
    // machine): the save after it has nothing to add, unless the file went.
    std::error_code ec;
    if (!list.empty() && written == list && std::filesystem::exists(path, ec)) return;
    // A write that failed (a full disk) may have left an older file: the
    // next save of the same list must write it again.
    if (write_backups(path, list)) written = list;
    else written.reset();
  }
};

namespace {

// With `switching` held.
void save_list(const DnsControl& control, const std::vector<DnsBackup>& list) {
  if (control.mirror) control.mirror->write(list);
  else write_backups(control.backup_path, list);
}

void save_locked(const DnsControl& control) { save_list(control, control.backend->backups()); }

}  // namespace

DnsControl create_dns_control(const std::filesystem::path& dir, DisconnectMode mode,
                              std::unique_ptr<DnsBackend> backend) {
  DnsControl control;
  control.backup_path = dir / "dns_backup.json";
  control.backend = std::move(backend);
  auto [saved, refused] = read_backup_file_checked(control.backup_path);
  std::error_code ec;
  // Another account's file counts as none: nothing of it is put back.
  const bool file = !refused && std::filesystem::exists(std::filesystem::symlink_status(control.backup_path, ec));
  if (refused)
    log::warn(log::target::dns, "dns backup: {} is not used ({}); the file is left as it is",
              control.backup_path.string(), *refused);
  const bool cut_short = std::any_of(saved.begin(), saved.end(), [](const DnsBackup& b) { return b.handing_back; });
  control.wants_relays.set(file && !cut_short);
  if (!saved.empty()) {
    log::info(log::target::dns, "dns backup found from an earlier run: {}", backups_debug_form(saved));
    control.backend->set_backups(std::move(saved));
  }
  // The sink runs inside the backend's switches, which run one at a time
  // under `switching`: the writes are ordered as the changes are.
  control.mirror = std::make_shared<BackupFileMirror>();
  control.mirror->path = control.backup_path;
  control.backend->set_backup_sink(
      [mirror = control.mirror](const std::vector<DnsBackup>& list) { mirror->write(list); });
  control.disconnect_mode.set(mode);
  return control;
}

DisconnectMode disconnect_mode_of(const DnsControl& control) { return control.disconnect_mode.get(); }

void set_disconnect_mode(DnsControl& control, DisconnectMode mode) { control.disconnect_mode.set(mode); }

bool wants_relays(const DnsControl& control) { return control.wants_relays.get(); }

namespace {

// The relays stop being wanted: a hand-back is asked for, counted with the
// change under the same lock, so that a connect comparing the count sees
// either both or neither.
void end_wish(const DnsControl& control) {
  control.wants_relays.with([&](bool& wanted) {
    wanted = false;
    control.hand_backs.with([](HandBackMark& m) { ++m.asked; });
  });
}

void hand_back_over(const DnsControl& control) {
  control.hand_backs.with([](HandBackMark& m) { ++m.done; });
}

// Counts a hand-back as over however its scope ends.
struct HandBackScope {
  const DnsControl& control;
  ~HandBackScope() { hand_back_over(control); }
};

// Counts a switch to the relays as asked for while it lives and as over
// however its scope ends.
class SwitchScope {
 public:
  explicit SwitchScope(const DnsControl& control) : control_(control) {
    control_.switches.with([](SwitchMark& m) { ++m.asked; });
  }
  ~SwitchScope() {
    control_.switches.with([](SwitchMark& m) { ++m.done; });
  }
  SwitchScope(const SwitchScope&) = delete;
  SwitchScope& operator=(const SwitchScope&) = delete;

 private:
  const DnsControl& control_;
};

}  // namespace

void set_wants_relays(const DnsControl& control, bool wanted) {
  if (wanted) {
    control.wants_relays.set(true);
    return;
  }
  // Nothing is run: the hand-back is over as soon as it is asked for.
  end_wish(control);
  hand_back_over(control);
}

HandBackMark hand_back_mark(const DnsControl& control) { return control.hand_backs.get(); }

bool hand_back_asked_since(const DnsControl& control, const HandBackMark& mark) {
  return control.hand_backs.get().asked != mark.asked;
}

SwitchMark switch_mark(const DnsControl& control) { return control.switches.get(); }

bool switch_asked_since(const DnsControl& control, const SwitchMark& mark) {
  return control.switches.get().asked != mark.asked;
}

namespace {

// Marks the backups as being handed back, or clears the marks: in the
// backend's list and, through the save, in the file.  Either way nothing
// is kept by a hand-back that ended (a hand-back that begins is not over).
// With `switching` held.
void mark_handing_back(const DnsControl& control, bool handing_back) {
  auto list = control.backend->backups();
  bool changed = false;
  for (auto& b : list) {
    if (b.handing_back == handing_back && !b.kept) continue;
    b.handing_back = handing_back;
    b.kept = false;
    changed = true;
  }
  if (!changed) return;
  control.backend->set_backups(std::move(list));
  save_locked(control);
}

// With `switching` held.
Result<std::string> enable_locked(const DnsControl& control) {
  // A hand-back left unfinished is over: the user wants the relays again.
  mark_handing_back(control, false);
  auto result = control.backend->enable();
  if (result) log::info(log::target::dns, "dns enable: {}", *result);
  else log::error(log::target::dns, "dns enable failed: {}", result.error());
  save_locked(control);
  return result;
}

}  // namespace

Result<std::string> enable_dns(const DnsControl& control) {
  control.wants_relays.set(true);
  const SwitchScope counted{control};
  std::lock_guard lock(*control.switching);
  return enable_locked(control);
}

std::optional<Result<std::string>> enable_dns_unless_handed_back(const DnsControl& control,
                                                                 const HandBackMark& mark) {
  const SwitchScope counted{control};
  std::lock_guard lock(*control.switching);
  const bool still = control.wants_relays.with([&](bool& wanted) {
    if (hand_back_asked_since(control, mark)) return false;
    wanted = true;
    return true;
  });
  if (!still) return std::nullopt;
  return enable_locked(control);
}

std::optional<Result<std::string>> enable_dns_if_wanted(const DnsControl& control, const SwitchMark& since) {
  std::lock_guard lock(*control.switching);
  if (!control.wants_relays.get() || switch_asked_since(control, since)) return std::nullopt;
  const SwitchScope counted{control};
  return enable_locked(control);
}

bool hand_back_cut_short(const DnsControl& control) {
  const auto list = control.backend->backups();
  return std::any_of(list.begin(), list.end(), [](const DnsBackup& b) { return b.handing_back && !b.kept; });
}

bool hand_back_kept(const DnsControl& control) {
  const auto list = control.backend->backups();
  return std::any_of(list.begin(), list.end(), [](const DnsBackup& b) { return b.handing_back && b.kept; });
}

namespace {

// Whether anything is recorded as changed: dns_backup.json (unless it is
// another account's, which tells nothing of this user's changes and which
// the start did not use either), or backups the file could not keep.
bool anything_to_hand_back(const DnsControl& control) {
  std::error_code ec;
  const bool file = std::filesystem::exists(std::filesystem::symlink_status(control.backup_path, ec)) &&
                    !foreign_file(control.backup_path);
  return file || !control.backend->backups().empty();
}

// `only_what_is_left`: once it is this hand-back's turn, nothing is run
// when nothing is recorded as changed any more.
std::optional<Result<std::string>> hand_back(const DnsControl& control, const std::function<void()>& begun,
                                             bool only_what_is_left) {
  // Before waiting for the turn: a background switch queued meanwhile sees it.
  end_wish(control);
  const HandBackScope over{control};
  std::lock_guard lock(*control.switching);
  if (only_what_is_left && !anything_to_hand_back(control)) return std::nullopt;
  mark_handing_back(control, true);
  if (begun) begun();
  const DisconnectMode mode = disconnect_mode_of(control);
  auto result = control.backend->disable(mode);
  if (result) log::info(log::target::dns, "dns disable: {}", *result);
  else log::error(log::target::dns, "dns disable failed: {}", result.error());
  // What a hand-back that ran to its end left in place, it kept.
  auto list = control.backend->backups();
  if (result && std::any_of(list.begin(), list.end(), [](const DnsBackup& b) { return !b.kept; })) {
    for (auto& b : list) b.handing_back = b.kept = true;
    control.backend->set_backups(list);
  }
  save_list(control, list);
  return result;
}

}  // namespace

Result<std::string> disable_dns(const DnsControl& control) { return *hand_back(control, {}, false); }

void reapply_dns_alt_port(const DnsControl& control) {
  std::lock_guard lock(*control.switching);
  control.backend->reapply_alt_port();
}

std::optional<Result<std::string>> hand_back_at_exit(const DnsControl& control, const std::function<void()>& begun) {
  // Judged in its turn: a disconnect under way may hand back everything.
  return hand_back(control, begun, true);
}

void save_dns_backups(const DnsControl& control) {
  std::lock_guard lock(*control.switching);
  save_locked(control);
}

std::vector<std::string> disconnect_servers(DisconnectMode mode, const std::vector<std::string>& saved) {
  switch (mode) {
    case DisconnectMode::Public: return {std::string(PUBLIC_RESOLVERS[0]), std::string(PUBLIC_RESOLVERS[1])};
    case DisconnectMode::Previous: return saved;
    case DisconnectMode::Dhcp: return {};
  }
  return {};
}

}  // namespace kavro
