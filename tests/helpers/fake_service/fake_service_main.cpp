// The fake service as a program of its own, for end-to-end runs:
//   kavro_fake_service [--preset NAME] [--script replies.json] --record requests.jsonl [--loaded FILE]
//                      [--port N] [--address A] [--cert server.pem --key server.key --ca ca.pem]
// Makes a test authority (or serves with the given certificate, key and
// authority), prints one JSON line {"port", "ca_file", "base_url"} and
// serves until killed.  A preset (helpers/fake_service/presets.h) gives
// replies to start from; the script's paths take the place of its.  The
// script maps "METHOD /path" to a list of
// replies {"status", "body" (text or JSON), "delay_ms", "break_body",
// "drop", "stall_body", "hold"}; it is read again whenever the file
// changes, its lists then starting afresh.  A "hold" reply waits until the
// script is next rewritten, so a test decides when it comes.  Once it has been read, FILE (--loaded)
// holds "inode:modification time in ns" of the script it took, so that a
// test that rewrote the script can wait until the change counts.  The
// record file is rewritten with one JSON line per request read so far.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <utility>

#include "helpers/fake_service/fake_service.h"
#include "helpers/fake_service/presets.h"
#include "helpers/fake_service/test_pki.h"

using kavro::testing::FakeService;
using kavro::testing::install_script;
using kavro::testing::TestPki;

namespace {

// Which version of the script the file holds: "inode:modification time in
// ns" (a script replaced by renaming another file over it is a new inode,
// even within one tick of the file system's clock), or "" when it cannot
// be read.
std::string changed_at(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {};
  return std::to_string(st.st_ino) + ":" +
         std::to_string(static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

// Tells a waiting test which version of the script is in force.
void acknowledge(const std::string& loaded_file, const std::string& version) {
  if (loaded_file.empty()) return;
  {
    std::ofstream out(loaded_file + ".tmp");
    out << version << "\n";
  }
  std::rename((loaded_file + ".tmp").c_str(), loaded_file.c_str());
}

bool load_script(FakeService& service, const std::string& file) {
  std::ifstream in(file);
  return install_script(service, nlohmann::json::parse(in, nullptr, false));
}

}  // namespace

int main(int argc, char** argv) {
  std::string preset, script_file, record_file, loaded_file, address = "127.0.0.1", cert, key, ca;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--preset") preset = argv[i + 1];
    else if (a == "--script") script_file = argv[i + 1];
    else if (a == "--record") record_file = argv[i + 1];
    else if (a == "--loaded") loaded_file = argv[i + 1];
    else if (a == "--port") port = std::stoi(argv[i + 1]);
    else if (a == "--address") address = argv[i + 1];
    else if (a == "--cert") cert = argv[i + 1];
    else if (a == "--key") key = argv[i + 1];
    else if (a == "--ca") ca = argv[i + 1];
    else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  if (cert.empty() != key.empty() || cert.empty() != ca.empty()) {
    std::cerr << "--cert, --key and --ca go together\n";
    return 2;
  }
  if (cert.empty()) {
    TestPki pki = TestPki::make("standalone");
    cert = pki.cert_file.string();
    key = pki.key_file.string();
    ca = pki.ca_file.string();
  }
  std::optional<nlohmann::json> preset_replies;
  if (!preset.empty() && !(preset_replies = kavro::testing::preset_script(preset))) {
    std::cerr << "unknown preset " << preset << "; the presets are:";
    for (const auto& name : kavro::testing::preset_names()) std::cerr << " " << name;
    std::cerr << "\n";
    return 2;
  }
  // Said here, by name: the TLS library's own refusal names neither the
  // file nor what is wrong with it.
  for (const auto& [what, file] :
       {std::pair{"certificate", cert}, std::pair{"key", key}, std::pair{"authority", ca}}) {
    if (std::ifstream(file).good()) continue;
    const int error = errno;
    std::cerr << "kavro_fake_service: cannot read the " << what << " " << file << ": " << std::strerror(error)
              << (error == EACCES ? " (made by another account's build: run as that account, or build into a "
                                    "folder of your own)"
                                  : "")
              << "\n";
    return 2;
  }
  FakeService service({cert, key, address, static_cast<std::uint16_t>(port)});
  if (preset_replies) install_script(service, *preset_replies);
  std::string script_time;
  if (!script_file.empty()) {
    script_time = changed_at(script_file);
    if (!load_script(service, script_file)) {
      std::cerr << "script is not a JSON object\n";
      return 2;
    }
    acknowledge(loaded_file, script_time);
  }
  std::cout
      << nlohmann::json{{"port", service.port()}, {"ca_file", ca}, {"base_url", service.base_url(address)}}.dump()
      << std::endl;
  std::size_t written = static_cast<std::size_t>(-1);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!script_file.empty()) {
      // A script rewritten in place takes over; one caught half-written is
      // read at the next change.  The version is taken before reading, so
      // a change while reading is read at the next look.
      if (auto now = changed_at(script_file); now != script_time && load_script(service, script_file)) {
        script_time = now;
        service.release_held();
        acknowledge(loaded_file, script_time);
      }
    }
    if (record_file.empty()) continue;
    auto reqs = service.requests();
    if (reqs.size() == written) continue;
    std::ofstream out(record_file + ".tmp");
    for (const auto& r : reqs)
      out << nlohmann::json{{"method", r.method}, {"target", r.target}, {"headers", r.headers}, {"body", r.body}}
                 .dump()
          << "\n";
    out.close();
    std::rename((record_file + ".tmp").c_str(), record_file.c_str());
    written = reqs.size();
  }
}
