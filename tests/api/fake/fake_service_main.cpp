// The fake service as a program of its own, for end-to-end runs:
//   kavro_fake_service --script replies.json --record requests.jsonl [--port N] [--address A]
//                      [--cert server.pem --key server.key --ca ca.pem]
// Makes a test authority (or serves with the given certificate, key and
// authority), prints one JSON line {"port", "ca_file", "base_url"} and
// serves until killed.  The script maps "METHOD /path" to a list of
// replies {"status", "body" (text or JSON), "delay_ms", "break_body",
// "drop", "stall_body"}; it is read again whenever the file changes, its
// lists then starting afresh.  The record file is rewritten with one JSON
// line per request read so far.
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "fake/fake_service.h"
#include "fake/test_pki.h"

using kavro::testing::FakeService;
using kavro::testing::ScriptedReply;
using kavro::testing::TestPki;

namespace {

// The script's modification time, or 0 when it cannot be read.
std::int64_t changed_at(const std::string& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return 0;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

bool load_script(FakeService& service, const std::string& file) {
  std::ifstream in(file);
  auto script = nlohmann::json::parse(in, nullptr, false);
  if (!script.is_object()) return false;
  for (auto& [key, list] : script.items()) {
    auto sp = key.find(' ');
    std::vector<ScriptedReply> replies;
    for (auto& r : list) {
      ScriptedReply reply;
      reply.status = r.value("status", 200);
      if (r.contains("body")) reply.body = r["body"].is_string() ? r["body"].get<std::string>() : r["body"].dump();
      reply.delay = std::chrono::milliseconds(r.value("delay_ms", 0));
      reply.break_body = r.value("break_body", false);
      reply.drop = r.value("drop", false);
      reply.stall_body = r.value("stall_body", false);
      reply.headers.emplace_back("Content-Type", "application/json");
      replies.push_back(std::move(reply));
    }
    service.on(key.substr(0, sp), key.substr(sp + 1), std::move(replies));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_file, record_file, address = "127.0.0.1", cert, key, ca;
  int port = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--script") script_file = argv[i + 1];
    else if (a == "--record") record_file = argv[i + 1];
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
  FakeService service({cert, key, address, static_cast<std::uint16_t>(port)});
  std::int64_t script_time = 0;
  if (!script_file.empty()) {
    script_time = changed_at(script_file);
    if (!load_script(service, script_file)) {
      std::cerr << "script is not a JSON object\n";
      return 2;
    }
  }
  std::cout << nlohmann::json{{"port", service.port()}, {"ca_file", ca}, {"base_url", service.base_url(address)}}.dump()
            << std::endl;
  std::size_t written = static_cast<std::size_t>(-1);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!script_file.empty()) {
      // A script rewritten in place takes over; one caught half-written is
      // read at the next change.
      if (auto now = changed_at(script_file); now != script_time && load_script(service, script_file)) script_time = now;
    }
    if (record_file.empty()) continue;
    auto reqs = service.requests();
    if (reqs.size() == written) continue;
    std::ofstream out(record_file + ".tmp");
    for (const auto& r : reqs)
      out << nlohmann::json{{"method", r.method}, {"target", r.target}, {"headers", r.headers}, {"body", r.body}}.dump()
          << "\n";
    out.close();
    std::rename((record_file + ".tmp").c_str(), record_file.c_str());
    written = reqs.size();
  }
}
