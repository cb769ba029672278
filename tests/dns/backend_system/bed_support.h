#pragma once
// Helpers for the backend's runs inside the system test bed: the bed's
// addresses, name lookups through the machine's resolver, and a scratch
// configuration folder for dns_backup.json.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <arpa/inet.h>
#include <netdb.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dns/command_runner.h"
#include "dns/linux_backend.h"
#include "helpers/temp_dir.h"
#include "state/dns_backup.h"
#include "state/dns_control.h"
#include "state/relay_list.h"

namespace kavro {
// Readable backups in failure reports.
inline void PrintTo(const DnsBackup& b, std::ostream* os) { *os << backups_debug_form({b}); }
}  // namespace kavro

namespace kavro::bed {

inline std::string var(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

inline std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start) out.push_back(text.substr(start, comma - start));
    start = comma + 1;
  }
  return out;
}

inline std::vector<std::string> relays() { return {var("BED_RELAY1"), var("BED_RELAY2")}; }
inline std::vector<std::string> public_resolvers() { return {"8.8.8.8", "1.1.1.1"}; }

using testing::read_text;

// The address that the machine's resolver gives for the bed's "whoami"
// name: each DNS server of the bed answers it with an address of its own,
// so the answer tells which server was asked.  Empty when the lookup fails.
// Asked in this process, through the C library as any program asks (it
// reads nsswitch.conf and /etc/resolv.conf again when they change): a
// program of its own at every poll cost more than the lookup.
inline std::string whoami() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(var("BED_WHOAMI").c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return {};
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(found);
  return text;
}

// Programs apply settings a moment after they return: ask again for a
// while before judging.
inline std::string whoami_becomes(const std::string& expected,
                                  std::chrono::seconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string seen;
  do {
    seen = whoami();
    if (seen == expected) return seen;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (std::chrono::steady_clock::now() < end);
  // What the machine looked like, for the failure report.
  auto route = run_command("ip", {"-4", "route"});
  std::fprintf(stderr, "whoami gave \"%s\", not \"%s\"\n--- /etc/resolv.conf:\n%s--- routes:\n%s\n", seen.c_str(),
               expected.c_str(), read_text("/etc/resolv.conf").c_str(),
               route ? route->c_str() : route.error().c_str());
  return seen;
}

// `count` lookups in a row; the answers that are not in `allowed`.
inline std::vector<std::string> lookups_outside(const std::set<std::string>& allowed, int count) {
  std::vector<std::string> outside;
  for (int i = 0; i < count; ++i) {
    const auto who = whoami();
    if (!allowed.contains(who)) outside.push_back(who.empty() ? "(no answer)" : who);
  }
  return outside;
}

// A configuration folder of its own, removed at the end; under the bed's
// home folder when the test user can write there.
class ScratchDir : public testing::TempDir {
 public:
  ScratchDir() : TempDir(base()) {}

 private:
  static std::filesystem::path base() {
    std::string home = var("BED_HOME");
    return home.empty() || ::access(home.c_str(), W_OK) != 0 ? "/tmp" : home;
  }
};

// The backend as the client builds it: a control block reading the
// backups left in the folder.
inline DnsControl open_control(const std::filesystem::path& dir, DisconnectMode mode) {
  return create_dns_control(dir, mode, std::make_unique<LinuxDnsBackend>());
}

// What the enable job does: switch, then save the backups whatever came.
inline Result<std::string> connect(DnsControl& control) { return enable_dns(control); }

inline std::optional<std::vector<DnsBackup>> backups_on_disk(const DnsControl& control) {
  if (!std::filesystem::exists(control.backup_path)) return std::nullopt;
  return read_backup_file(control.backup_path);
}

// A switch that was refused: nothing changed and nothing is left to hand
// back, so neither a disconnect nor the quit runs anything (nor asks for a
// password).
inline void expect_refused_and_nothing_left(DnsControl& control, const std::string& error) {
  auto on = connect(control);
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error(), error);
  EXPECT_EQ(backups_on_disk(control), std::nullopt);
  EXPECT_FALSE(control.backend->dns_on_relays());
  EXPECT_EQ(whoami(), var("BED_WHOAMI_NETWORK"));
  EXPECT_FALSE(hand_back_at_exit(control).has_value());
  auto off = disable_dns(control);
  ASSERT_TRUE(off) << off.error();
  EXPECT_EQ(*off, "DNS is not on the KAVRO relays; nothing was changed");
  EXPECT_EQ(whoami(), var("BED_WHOAMI_NETWORK"));
}

// The test bed's relays replace the built-in ones for this process.
inline void use_bed_relays() {
  ASSERT_FALSE(var("BED_RELAY1").empty()) << "run inside tests/helpers/bed/bed.sh";
  ASSERT_TRUE(set_relay_list(relays()));
}

}  // namespace kavro::bed

namespace kavro::bed {

// One connect and hand-back, as a row of a method's scenario table.
struct Row {
  DisconnectMode mode;
  std::string before;                      // whoami answer before connecting
  DnsBackup recorded;                      // the backup on disk while connected
  std::string message;                     // of the hand-back
  std::vector<std::string> current_after;  // servers read back afterwards
  std::string after;                       // whoami answer afterwards
};

struct Scenario {
  std::string connect_message;
  std::vector<std::string> current_during;
  std::string during;  // whoami answer on the relays; empty: not asked
  std::function<void(const Row&)> check_during = [](const Row&) {};
  std::function<void(const Row&)> check_after = [](const Row&) {};
  // Waits after each change until the program has taken it in.
  std::function<void()> settle = [] {};
};

// Each row on the same machine, in order: what one row leaves behind is
// what the next one starts from.
inline void run_rows(const Scenario& s, const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string("disconnect choice ") + std::string(disconnect_mode_name(row.mode)));
    ScratchDir dir;
    auto control = open_control(dir.path(), row.mode);
    auto& backend = *control.backend;
    EXPECT_FALSE(backend.dns_on_relays());
    EXPECT_EQ(whoami_becomes(row.before), row.before);

    auto on = connect(control);
    s.settle();
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, s.connect_message);
    EXPECT_TRUE(backend.dns_on_relays());
    EXPECT_EQ(backend.current_dns(), s.current_during);
    EXPECT_EQ(backups_on_disk(control), std::optional(std::vector<DnsBackup>{row.recorded}));
    if (!s.during.empty()) {
      EXPECT_EQ(whoami_becomes(s.during), s.during);
    }

    // Connecting again keeps the first backup.
    auto again = connect(control);
    s.settle();
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(backups_on_disk(control), std::optional(std::vector<DnsBackup>{row.recorded}));
    s.check_during(row);

    auto off = disable_dns(control);
    s.settle();
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, row.message);
    EXPECT_EQ(backups_on_disk(control), std::nullopt);
    EXPECT_TRUE(backend.backups().empty());
    EXPECT_FALSE(backend.dns_on_relays());
    EXPECT_EQ(backend.current_dns(), row.current_after);
    EXPECT_EQ(whoami_becomes(row.after), row.after);
    s.check_after(row);
  }
}

}  // namespace kavro::bed

namespace kavro::bed {

// Runs `step` in a child process and waits for it to be killed: only what
// it left on the machine and in dns_backup.json survives.
inline void in_a_child_that_is_killed(const std::function<void()>& step) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    step();
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      << "the child was not killed where it should have been";
}

// One step of a switch at which the client dies: a stand-in named like the
// program (found first in PATH) kills the client before or after running
// the real program, when the program's arguments begin with `words`.
// With `stop_script` the shell script that ran the program dies too, as
// if the machine had stopped there.
struct CrashPoint {
  std::string name;
  std::string program;  // nmcli, resolvectl, grep, cp; none: after the switch
  std::string words;
  bool after = true;
  bool stop_script = false;
};

inline void PrintTo(const CrashPoint& p, std::ostream* os) { *os << p.name; }

// Connects in a child that dies at the crash point (with no program named:
// right after the switch).
inline void connect_and_crash_at(const std::filesystem::path& dir, const CrashPoint& point) {
  if (point.program.empty()) {
    in_a_child_that_is_killed([&] {
      auto control = open_control(dir, DisconnectMode::Previous);
      if (connect(control)) ::kill(::getpid(), SIGKILL);
    });
    return;
  }
  ScratchDir wrappers;
  const auto wrapper = wrappers / point.program;
  {
    std::ofstream out(wrapper);
    out << "#!/bin/sh\n"
           "real=/usr/bin/$(basename \"$0\")\n"
           "case \"$*\" in \"$CRASH_WORDS\"*) ;; *) exec \"$real\" \"$@\" ;; esac\n"
           "die() { kill -KILL \"$CRASH_PID\"; if [ \"$CRASH_SCRIPT\" = 1 ]; then kill -KILL \"$PPID\"; fi; }\n"
           "if [ \"$CRASH_AFTER\" = 1 ]; then \"$real\" \"$@\"; rc=$?; die; exit $rc; fi\n"
           "die\n"
           "exit 137\n";
  }
  ::chmod(wrapper.c_str(), 0755);
  in_a_child_that_is_killed([&] {
    const std::string path = wrappers.path().string() + ":" + var("PATH");
    ::setenv("PATH", path.c_str(), 1);
    ::setenv("CRASH_WORDS", point.words.c_str(), 1);
    ::setenv("CRASH_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("CRASH_AFTER", point.after ? "1" : "0", 1);
    ::setenv("CRASH_SCRIPT", point.stop_script ? "1" : "0", 1);
    auto control = open_control(dir, DisconnectMode::Previous);
    (void)connect(control);
    // The switch ran to its end: the crash point was never reached.
    std::fprintf(stderr, "connect ended without reaching the crash point %s\n", point.name.c_str());
  });
}

// Each crash point on the same machine in turn: the client dies there, a
// new run hands the DNS back from dns_backup.json alone, and lookups go
// where they went before the switch.
inline void run_crash_points(
    const std::vector<CrashPoint>& points, const std::function<void()>& settle,
    const std::function<void()>& check_after = [] {}) {
  for (const auto& point : points) {
    SCOPED_TRACE("crash " + point.name);
    ScratchDir dir;
    const auto servers = open_control(dir.path(), DisconnectMode::Previous).backend->current_dns();
    const auto answer = whoami();
    ASSERT_FALSE(answer.empty()) << "lookups fail before the switch";
    connect_and_crash_at(dir.path(), point);
    settle();
    auto control = open_control(dir.path(), DisconnectMode::Previous);
    ASSERT_EQ(control.backend->backups().size(), 1u) << "the backup is written before the machine changes";
    auto r = disable_dns(control);
    settle();
    ASSERT_TRUE(r) << r.error();
    EXPECT_FALSE(std::filesystem::exists(control.backup_path));
    EXPECT_EQ(control.backend->current_dns(), servers);
    EXPECT_EQ(whoami_becomes(answer), answer);
    check_after();
  }
}

}  // namespace kavro::bed
