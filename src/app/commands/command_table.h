#pragma once
// The commands of the pages: name, where each runs and its handler.
#include <span>
#include <string_view>

#include "app/commands/command.h"

namespace kavro {

enum class Runs { Main, Task };

struct CommandEntry {
  std::string_view name;
  Runs runs;
  MainHandler main = nullptr;  // Runs::Main
  TaskHandler task = nullptr;  // Runs::Task
};

std::span<const CommandEntry> command_table();

// The entry whose name equals `name` byte for byte; null for any other.
const CommandEntry* find_command(std::string_view name);

}  // namespace kavro
