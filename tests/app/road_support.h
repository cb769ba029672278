#pragma once
// The commands that talk to the service, against the fake service over
// HTTPS on loopback, with the DNS played by a recording backend.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "helpers/fake_service/fake_service.h"
#include "helpers/log_capture.h"
#include "helpers/wait_until.h"
#include "state/relay_list.h"
#include "support.h"

namespace kavro::testing {

// The GET /api/dns/ips reply for this connection's address.
inline std::string ip_status(const std::string& client_ip, bool owned = false, nlohmann::json extra = {}) {
  nlohmann::json reply = {{"client_ip", client_ip},
                          {"client_ip_status", {{"is_owned_by_you", owned}, {"is_permanent", false}}},
                          {"max_allowed", 2},
                          {"exit_hub", "ovh"}};
  if (extra.is_object()) reply.update(extra);
  return reply.dump();
}

// The 409 of POST /api/dns/ips at the address limit.
inline std::string limit_reached(const std::string& new_ip) {
  return nlohmann::json{
      {"error", "Device limit reached"},
      {"current_ips",
       {{{"ip_address", "198.51.100.7"}, {"label", "Laptop"}}, {{"ip_address", "198.51.100.8"}, {"label", "Phone"}}}},
      {"new_ip", new_ip}}
      .dump();
}

class RoadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Relay probes stay on loopback, where nothing listens.
    ASSERT_TRUE(set_relay_list({"127.0.0.254"}));
    const auto& pki = TestPki::shared();
    service = std::make_unique<FakeService>(FakeService::Options{pki.cert_file.string(), pki.key_file.string()});
    // The account refresh after a sign-in, answered quickly.
    service->on("GET", "/api/dns/ips", ScriptedReply::json(200, ip_status("203.0.113.7", true)));
    service->on("GET", "/api/user/bandwidth", ScriptedReply::json(200, "{}"));
    service->on("GET", "/api/user/referral-stats", ScriptedReply::json(200, "{}"));
    service->on("GET", "/api/auth/me", ScriptedReply::json(200, R"({"user":{"email":"me@example.com"}})"));
  }

  // A state over a backend with these answers, and a dispatcher for it.
  void make_bed(RecordingBackend::Answers answers = {}) {
    bed = std::make_unique<StateBed>(std::move(answers), fake_service_client(*service));
    dispatcher = make_dispatcher(*bed);
  }
  void sign_in(const std::string& token = "tok-1") {
    ASSERT_TRUE(bed->state->store_session(token, std::string("sara@example.com")));
  }
  Answer run(const std::string& name, nlohmann::json args = nullptr) { return call(*dispatcher, name, args); }

  std::vector<RecordedRequest> requests_to(const std::string& method, const std::string& target) const {
    std::vector<RecordedRequest> out;
    for (auto& r : service->requests())
      if (r.method == method && r.target == target) out.push_back(r);
    return out;
  }
  std::vector<std::string> dns_changes() const {
    std::vector<std::string> out;
    for (auto& c : bed->backend->calls())
      if (c == "enable" || c.starts_with("disable")) out.push_back(c);
    return out;
  }
  // A backup file left by a switch.
  void leave_backup_file() const {
    std::ofstream(bed->state->dns.backup_path)
        << R"([{"interface":"eth0","servers":["192.0.2.1"],"ignore_auto":false,"ignore_auto6":false}])";
    // As a start with the file there finds it: the relays are wanted.
    set_wants_relays(bed->state->dns, true);
  }
  bool session_file() const { return std::filesystem::exists(bed->state->config_dir / "session"); }

  std::unique_ptr<FakeService> service;
  std::unique_ptr<StateBed> bed;
  std::shared_ptr<CommandDispatcher> dispatcher;
};

}  // namespace kavro::testing
