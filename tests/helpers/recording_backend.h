#pragma once
// A DnsBackend for tests: records every call and answers with what the test
// set beforehand.  Thread-safe.
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/dns_backend.h"

namespace kavro::testing {

class RecordingBackend : public DnsBackend {
 public:
  struct Answers {
    Result<std::string> enable = std::string("DNS set to KAVRO relays on eth0");
    Result<std::string> disable = std::string("DNS handed back to the network");
    // Backups that disable() restores and removes; the rest stay.
    bool disable_clears_backups = true;
    // Backup that enable() records.
    std::optional<DnsBackup> enable_records;
    std::string interface_name = "eth0";
    std::vector<std::string> previous_dns;
    std::vector<std::string> current_dns;
    bool dns_on_relays = false;
    std::optional<std::string> direct_interface = std::string("eth0");
    Status flush_cache = {};
  };

  RecordingBackend() = default;
  explicit RecordingBackend(Answers answers) : answers_(std::move(answers)) {}

  Result<std::string> enable() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("enable");
    if (answers_.enable && answers_.enable_records) {
      std::erase_if(backups_, [&](const DnsBackup& b) { return b.interface == answers_.enable_records->interface; });
      backups_.push_back(*answers_.enable_records);
    }
    return answers_.enable;
  }
  Result<std::string> disable(DisconnectMode mode) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("disable " + std::string(disconnect_mode_name(mode)));
    if (answers_.disable && answers_.disable_clears_backups) backups_.clear();
    return answers_.disable;
  }
  std::string interface_name() override { return record("interface_name", answers_.interface_name); }
  std::vector<std::string> previous_dns() override { return record("previous_dns", answers_.previous_dns); }
  std::vector<std::string> current_dns() override { return record("current_dns", answers_.current_dns); }
  bool dns_on_relays() override { return record("dns_on_relays", answers_.dns_on_relays); }
  std::optional<std::string> direct_interface() override {
    return record("direct_interface", answers_.direct_interface);
  }
  std::vector<DnsBackup> backups() override { return record("backups", backups_); }
  void set_backups(std::vector<DnsBackup> list) override {
    std::lock_guard lock(mutex_);
    calls_.push_back("set_backups");
    backups_ = std::move(list);
  }
  Status flush_cache() override { return record("flush_cache", answers_.flush_cache); }
  void reapply_alt_port() override {
    std::lock_guard lock(mutex_);
    calls_.push_back("reapply_alt_port");
  }
  void set_backup_sink(BackupSink sink) override {
    std::lock_guard lock(mutex_);
    sink_ = std::move(sink);
  }
  // The sink the control block gave, as a switch would call it.
  void hand_to_sink(const std::vector<DnsBackup>& list) {
    BackupSink sink;
    {
      std::lock_guard lock(mutex_);
      sink = sink_;
    }
    if (sink) sink(list);
  }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<DnsBackup> stored_backups() const {
    std::lock_guard lock(mutex_);
    return backups_;
  }
  void set_answers(Answers answers) {
    std::lock_guard lock(mutex_);
    answers_ = std::move(answers);
  }

 private:
  template <class T>
  T record(const char* name, const T& value) {
    std::lock_guard lock(mutex_);
    calls_.push_back(name);
    return value;
  }

  mutable std::mutex mutex_;
  Answers answers_;
  std::vector<DnsBackup> backups_;
  std::vector<std::string> calls_;
  BackupSink sink_;
};

}  // namespace kavro::testing
