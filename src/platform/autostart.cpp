#include "platform/autostart.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace kavro {
namespace {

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

Result<bool> Autostart::is_enabled() const {
  std::error_code ec;
  bool exists = std::filesystem::exists(entry_, ec);
  if (ec) return fail("could not read " + entry_.string() + ": " + ec.message());
  return exists;
}

}  // namespace kavro
