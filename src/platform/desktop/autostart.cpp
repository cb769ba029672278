#include "platform/desktop/autostart.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "platform/base/os_error.h"
#include "platform/base/private_folder.h"

namespace kavro {
namespace {

std::string group_text(gid_t gid) {
  struct group entry {};
  struct group* found = nullptr;
  char buffer[4096];
  if (::getgrgid_r(gid, &entry, buffer, sizeof buffer, &found) == 0 && found != nullptr && found->gr_name != nullptr)
    return fmt::format("{} (gid {})", found->gr_name, gid);
  return fmt::format("with gid {}", gid);
}

// The account database's _r calls want a buffer; one too small says so.
constexpr std::size_t kFirstBuffer = 4096;
constexpr std::size_t kLargestBuffer = std::size_t{1} << 24;

// Whether `gid` is the group of `user` alone: the user belongs to it (as
// their primary group or as a listed member) and no other account does,
// by any entry of that gid.
// Several distributions give each user such a group and make folders
// 0775, so a folder open to it is open to the user only.  A group or user
// that cannot be read counts as shared.  The account database is walked
// with getpwent/getgrent, whose place is the process's: main thread only.
bool group_of_user_alone(gid_t gid, uid_t user) {
  std::vector<char> buffer(kFirstBuffer);
  struct passwd account {};
  struct passwd* found_account = nullptr;
  int error = 0;
  while ((error = ::getpwuid_r(user, &account, buffer.data(), buffer.size(), &found_account)) == ERANGE &&
         buffer.size() < kLargestBuffer)
    buffer.resize(buffer.size() * 2);
  if (error != 0 || found_account == nullptr || found_account->pw_name == nullptr) return false;
  const std::string name = found_account->pw_name;
  const bool primary = found_account->pw_gid == gid;

  struct group entry {};
  struct group* found = nullptr;
  while ((error = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
         buffer.size() < kLargestBuffer)
    buffer.resize(buffer.size() * 2);
  if (error != 0 || found == nullptr || found->gr_mem == nullptr) return false;
  bool listed = false;
  for (char** member = found->gr_mem; *member != nullptr; ++member) {
    if (name != *member) return false;
    listed = true;
  }
  if (!primary && !listed) return false;

  // No other account may have it as its primary group, which the group's
  // own entry does not list.
  ::setpwent();
  bool alone = true;
  for (;;) {
    struct passwd* other = nullptr;
    error = ::getpwent_r(&account, buffer.data(), buffer.size(), &other);
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT) break;
    if (error != 0 || other == nullptr) {
      alone = false;
      break;
    }
    if (other->pw_gid == gid && other->pw_uid != user) {
      alone = false;
      break;
    }
  }
  ::endpwent();
  if (!alone) return false;

  // Nor may another entry of the same gid list another account: such an
  // entry makes its members members of the gid at login, though the
  // lookup by gid shows only the first entry.
  ::setgrent();
  for (;;) {
    struct group* other = nullptr;
    error = ::getgrent_r(&entry, buffer.data(), buffer.size(), &other);
    if (error == ERANGE && buffer.size() < kLargestBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error == ENOENT) break;
    if (error != 0 || other == nullptr || other->gr_mem == nullptr) {
      alone = false;
      break;
    }
    if (other->gr_gid != gid) continue;
    for (char** member = other->gr_mem; *member != nullptr && alone; ++member) alone = name == *member;
    if (!alone) break;
  }
  ::endgrent();
  return alone;
}

// Who besides its owner may write to `place`, by its access list: the
// owning group by its own entry, and the accounts and groups the list
// names, each under the list's mask (which the mode's group bits then
// show).  Without a list, or with one that says no more than the mode
// (which is not kept), the group bits are the group's own and no one is
// named.  A list that cannot be read counts as naming someone who may.
struct Writers {
  bool group = true;
  bool named = false;
};

Writers access_list_writers(const std::filesystem::path& place) {
  // The kernel's form: a 4-byte version (2), then entries of a 2-byte tag,
  // a 2-byte permission and a 4-byte id, little-endian.
  constexpr std::uint32_t kVersion = 2;
  constexpr std::uint16_t kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10;
  constexpr std::uint16_t kWrite = 2;
  const Writers unknown{true, true};
  std::vector<unsigned char> list(4 + 8 * 64);
  ssize_t size = -1;
  while ((size = ::lgetxattr(place.c_str(), "system.posix_acl_access", list.data(), list.size())) < 0 &&
         errno == ERANGE && list.size() < 65536)
    list.resize(list.size() * 4);
  if (size < 0) return errno == ENODATA || errno == ENOTSUP ? Writers{} : unknown;
  auto number = [&list](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | list[at + static_cast<std::size_t>(i)];
    return value;
  };
  const auto length = static_cast<std::size_t>(size);
  if (length < 4 || (length - 4) % 8 != 0 || number(0, 4) != kVersion) return unknown;
  std::uint16_t group_obj = 0, mask = 7, named = 0;
  for (std::size_t at = 4; at < length; at += 8) {
    const auto tag = static_cast<std::uint16_t>(number(at, 2));
    const auto perm = static_cast<std::uint16_t>(number(at + 2, 2));
    if (tag == kGroupObj) group_obj = perm;
    else if (tag == kMask) mask = perm;
    else if (tag == kUser || tag == kGroup) named |= perm;
  }
  return {(group_obj & mask & kWrite) != 0, (named & mask & kWrite) != 0};
}

// One place on the way to the file.  A link's own mode means nothing; its
// folder is checked next, and where it leads is checked apart.
std::optional<std::string> replaceable_place(const std::filesystem::path& place, uid_t user) {
  struct stat info {};
  if (::lstat(place.c_str(), &info) != 0)
    return fmt::format("{} cannot be checked ({})", place.string(), os_error_text(errno));
  if (S_ISLNK(info.st_mode)) return std::nullopt;
  const std::string what = (S_ISDIR(info.st_mode) ? "the folder " : "the file ") + place.string();
  if (info.st_uid != user && info.st_uid != 0)
    return fmt::format("{} belongs to another account ({})", what, account_text(info.st_uid));
  if ((info.st_mode & S_IWOTH) != 0) return what + " can be written to by every account";
  if ((info.st_mode & S_IWGRP) != 0) {
    const Writers writers = access_list_writers(place);
    if (writers.group && !group_of_user_alone(info.st_gid, user))
      return what + " can be written to by the group " + group_text(info.st_gid);
    if (writers.named) return what + " can be written to by the accounts its access list names";
  }
  return std::nullopt;
}

// Quotes one Exec argument as desktop entries want it.
std::string quote_exec_arg(const std::string& arg) {
  bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%=") == std::string::npos;
  if (plain) return arg;
  std::string out = "\"";
  for (char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += "\\\\";
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  out += '"';
  return out;
}

// Line breaks would start new keys in the entry.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

Autostart::Autostart(std::filesystem::path dir, std::string name, std::filesystem::path program,
                     std::vector<std::string> args)
    : dir_(std::move(dir)), name_(std::move(name)), program_(std::move(program)), args_(std::move(args)) {
  entry_ = dir_ / (name_ + ".desktop");
}

std::optional<std::filesystem::path> Autostart::default_dir() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / ".config" / "autostart";
}

std::string Autostart::entry_text() const {
  std::string exec = quote_exec_arg(program_.string());
  for (const auto& arg : args_) exec += " " + quote_exec_arg(arg);
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Version=1.0\n"
         "Name=" +
         one_line(name_) +
         "\n"
         "Comment=" +
         one_line(name_) +
         " startup script\n"
         "Exec=" +
         one_line(exec) +
         "\n"
         "StartupNotify=false\n"
         "Terminal=false\n";
}

Status Autostart::enable() const {
  if (auto why = others_could_replace(program_, ::geteuid()))
    return fail("Launch at login was not switched on: " + *why +
                ". The program that starts when you log in must be one that no other account can replace: move it "
                "to a folder that only you can change, such as one in your home folder, and switch launch at login "
                "on again.");
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (ec) return fail("could not create " + dir_.string() + ": " + ec.message());
  std::ofstream out(entry_, std::ios::trunc);
  out << entry_text();
  out.close();
  if (!out) return fail("could not write " + entry_.string());
  return {};
}

Status Autostart::disable() const {
  std::error_code ec;
  std::filesystem::remove(entry_, ec);
  if (ec) return fail("could not remove " + entry_.string() + ": " + ec.message());
  return {};
}

std::optional<std::string> others_could_replace(const std::filesystem::path& path, uid_t user) {
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  const std::filesystem::path real = ec ? full : std::filesystem::canonical(full, ec);
  if (ec) return fmt::format("{} cannot be checked ({})", path.string(), ec.message());
  // Where the file is, then the way to it as given, whose links could be
  // replaced as well.
  auto walk = [user](std::filesystem::path place) -> std::optional<std::string> {
    for (;;) {
      if (auto why = replaceable_place(place, user)) return why;
      if (!place.has_relative_path()) return std::nullopt;  // "/" itself checked
      place = place.parent_path();
    }
  };
  if (auto why = walk(real)) return why;
  if (full != real) return walk(full);
  return std::nullopt;
}

Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  bool exists = std::filesystem::exists(entry_, ec);
  if (ec) return fail("could not read " + entry_.string() + ": " + ec.message());
  return exists;
}

}  // namespace kavro
