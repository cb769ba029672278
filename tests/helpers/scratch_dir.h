#pragma once
// A temporary folder for one test with helpers to write files and small
// executable stand-in programs into it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "helpers/temp_dir.h"

namespace kavro::testing {

class ScratchDir : public TempDir {
 public:
  std::filesystem::path write(const std::string& name, const std::string& content) const {
    auto p = path() / name;
    write_text(p, content);
    return p;
  }

  // An executable /bin/sh script.
  std::filesystem::path program(const std::string& name, const std::string& body) const {
    auto p = write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(p.c_str(), 0755);
    return p;
  }
};

// Puts a folder in front of PATH for the lifetime of the object.
class PathPrefix {
 public:
  explicit PathPrefix(const std::filesystem::path& dir) {
    const char* old = std::getenv("PATH");
    old_ = old ? old : "";
    had_ = old != nullptr;
    std::string now = dir.string() + ":" + old_;
    ::setenv("PATH", now.c_str(), 1);
  }
  ~PathPrefix() {
    if (had_) ::setenv("PATH", old_.c_str(), 1);
    else ::unsetenv("PATH");
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace kavro::testing
