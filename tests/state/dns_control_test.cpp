/*
 * Exercises the DNS control layer: the parse, written and debug forms of dns_backup.json, the
 * choice of hand-back method, and the DnsControl that create_dns_control builds around a backend.
 * At start the control loads the file's list into the backend. Each connect, disconnect, save or
 * backend hand-off then writes the backend's current list back to the file, or deletes the file
 * when the list is empty. RecordingBackend records each call as a string and holds the backups, so
 * tests drive it and then check its calls, the file and the captured log. Marks written in the
 * file, plus SwitchMark and HandBackMark values, decide whether a queued switch still goes ahead.
 */
#include "state/dns_control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>

#include "platform/base/log.h"
#include "helpers/log_capture.h"
#include "helpers/temp_dir.h"
#include "helpers/recording_backend.h"

namespace kavro {
namespace {

using testing::file_mode;
using testing::LogCapture;
using testing::read_text;
using testing::RecordingBackend;
using testing::ScopedUmask;
using testing::TempDir;
using testing::write_text;

// Positional fields follow the order the written form lists them: interface, servers, ignore_auto,
// ignore_auto6, relays. The interface has the UUID shape, so its kind is NmConnection.
const DnsBackup kNm{"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d", {"192.168.1.1", "9.9.9.9"}, true, false, {"192.0.2.53"}};
// Equal to what the one-object file form below parses into, since missing flags read as false and
// missing relays as empty.
const DnsBackup kFile{"/etc/resolv.conf", {"10.0.0.1"}, false, false};

// Sets the recorded method; a backup without one takes its method from the interface shape, as
// MethodRecordedElseFromTheInterface shows.
DnsBackup with_method(DnsBackup b, DnsBackupKind method) {
  b.method = method;
  return b;
}

// The two extras are written only when set, so these copies exercise that optional tail of the
// written and debug forms.
DnsBackup with_nm_extras(DnsBackup b, std::vector<std::string> servers6, std::int32_t priority) {
  b.servers6 = std::move(servers6);
  b.dns_priority = priority;
  return b;
}

// Matches a whole recorded call string such as "disable Public", not a prefix.
bool was_called(const RecordingBackend& backend, const std::string& call) {
  auto calls = backend.calls();
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

TEST(SavedBackups, ReadShapes) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::vector<DnsBackup>> list;
  };
  // The file may be an array or one bare object. The whole read becomes nullopt if a required
  // field is missing, a server or flag has the wrong type, a flag is null, a key repeats inside a
  // backup, or text follows the JSON. An unknown method or a broken relays, servers6 or
  // dns_priority value drops only that field. A repeated key inside an ignored value is not
  // checked.
  const std::vector<Case> cases = {
      {"written form", backups_to_json({kNm, kFile}), std::vector{kNm, kFile}},
      {"written form with ipv6 servers and priority", backups_to_json({with_nm_extras(kNm, {"fd00::1"}, -2000)}),
       std::vector{with_nm_extras(kNm, {"fd00::1"}, -2000)}},
      {"one object", R"({"interface":"/etc/resolv.conf","servers":["10.0.0.1"]})", std::vector{kFile}},
      {"written form with the method", backups_to_json({with_method(kFile, DnsBackupKind::ResolvConf)}),
       std::vector{with_method(kFile, DnsBackupKind::ResolvConf)}},
      // A method this version does not know reads as none, not as a
      // broken backup: the interface still tells how to hand it back.
      {"method unknown", R"([{"interface":"eth0","servers":[],"method":"wicked"}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      {"method not a text", R"([{"interface":"eth0","servers":[],"method":1}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      // Files of older versions have no relays; a broken relays value
      // loses the relays, never the backup.
      {"relays read", R"([{"interface":"eth0","servers":[],"relays":["192.0.2.53","198.51.100.53"]}])",
       std::vector{DnsBackup{"eth0", {}, false, false, {"192.0.2.53", "198.51.100.53"}}}},
      {"relays not a list", R"([{"interface":"eth0","servers":[],"relays":"192.0.2.53"}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      {"relays with a number", R"([{"interface":"eth0","servers":[],"relays":["192.0.2.53",1]}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      // The IPv6 servers and DNS priority a NetworkManager profile had;
      // older files have neither, and a broken value loses only itself.
      {"ipv6 servers and priority read",
       R"([{"interface":"eth0","servers":[],"servers6":["fd00:b::53"],"dns_priority":-5}])",
       std::vector{with_nm_extras(DnsBackup{"eth0", {}, false, false}, {"fd00:b::53"}, -5)}},
      {"empty ipv6 servers and priority 0 read",
       R"([{"interface":"eth0","servers":[],"servers6":[],"dns_priority":0}])",
       std::vector{with_nm_extras(DnsBackup{"eth0", {}, false, false}, {}, 0)}},
      {"ipv6 servers and priority broken",
       R"([{"interface":"eth0","servers":[],"servers6":["fd00:b::53",5],"dns_priority":4294967296}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      {"priority not a whole number", R"([{"interface":"eth0","servers":[],"dns_priority":"-5"}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      {"flags missing read as false", R"([{"interface":"eth0","servers":[]}])",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      {"other keys ignored", R"([{"x":{"y":1,"y":2},"interface":"eth0","servers":[],"ignore_auto6":true}])",
       std::vector{DnsBackup{"eth0", {}, false, true}}},
      {"one object with a skipped value repeating a key", R"({"interface":"eth0","servers":[],"x":{"y":1,"y":2}})",
       std::vector{DnsBackup{"eth0", {}, false, false}}},
      {"one object repeating a key", R"({"interface":"eth0","servers":[],"servers":[]})", std::nullopt},
      {"empty array", "[]", std::vector<DnsBackup>{}},
      {"object without servers", R"({"interface":"eth0"})", std::nullopt},
      {"array with one invalid element", R"([{"interface":"eth0","servers":[]},{"interface":"x"}])", std::nullopt},
      {"key given twice", R"([{"interface":"a","interface":"b","servers":[]}])", std::nullopt},
      {"flag null", R"([{"interface":"a","servers":[],"ignore_auto":null}])", std::nullopt},
      {"server not a string", R"([{"interface":"a","servers":[1]}])", std::nullopt},
      {"null", "null", std::nullopt},
      {"number", "5", std::nullopt},
      {"not JSON", "garbage", std::nullopt},
      {"text after", "[] x", std::nullopt},
  };
  // nullopt means the file is unusable and differs from the empty vector that "[]" gives. The
  // priority 4294967296 lies beyond the int32 range of dns_priority, so it is dropped together
  // with the broken servers6.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_saved_backups(c.text), c.list);
  }
}

// The written form keeps field order and carries both flags and relays even when empty, with
// servers6 and dns_priority following only when set. The debug form escapes the quote and
// backslash of an odd interface, and an empty list prints as [].
TEST(SavedBackups, WrittenAndDebugForms) {
  EXPECT_EQ(backups_to_json({kNm, kFile}),
            R"([{"interface":"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d","servers":["192.168.1.1","9.9.9.9"],)"
            R"("ignore_auto":true,"ignore_auto6":false,"relays":["192.0.2.53"]},)"
            R"({"interface":"/etc/resolv.conf","servers":["10.0.0.1"],"ignore_auto":false,"ignore_auto6":false,)"
            R"("relays":[]}])");
  EXPECT_EQ(backups_debug_form({kNm, DnsBackup{"we\"ird\\", {}, false, true}}),
            "[DnsBackup { interface: \"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d\", servers: [\"192.168.1.1\", "
            "\"9.9.9.9\"], ignore_auto: true, ignore_auto6: false, relays: [\"192.0.2.53\"] }, DnsBackup { "
            "interface: \"we\\\"ird\\\\\", servers: [], ignore_auto: false, ignore_auto6: true, relays: [] }]");
  EXPECT_EQ(backups_debug_form({}), "[]");
  // The IPv6 servers and priority only when known.
  EXPECT_EQ(backups_to_json({with_nm_extras(DnsBackup{"eth0", {}, false, false}, {"fd00::1"}, -2000)}),
            R"([{"interface":"eth0","servers":[],"ignore_auto":false,"ignore_auto6":false,"relays":[],)"
            R"("servers6":["fd00::1"],"dns_priority":-2000}])");
  EXPECT_EQ(backups_debug_form({with_nm_extras(DnsBackup{"eth0", {}, false, false}, {"fd00::1"}, -2000)}),
            "[DnsBackup { interface: \"eth0\", servers: [], ignore_auto: false, ignore_auto6: false, relays: [], "
            "servers6: [\"fd00::1\"], dns_priority: -2000 }]");
}

// Only the exact text /etc/resolv.conf is ResolvConf, so a trailing space makes it Interface. The
// UUID shape matches in either case, and a near-UUID with one wrong, missing or shifted character
// is Interface.
TEST(SavedBackups, KindFromInterface) {
  EXPECT_EQ(backup_kind("/etc/resolv.conf"), DnsBackupKind::ResolvConf);
  EXPECT_EQ(backup_kind("0B7C5B1E-2b7a-4c1e-9d6f-3c2a1b0e9f8d"), DnsBackupKind::NmConnection);
  EXPECT_EQ(backup_kind("0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8g"), DnsBackupKind::Interface);
  EXPECT_EQ(backup_kind("0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8"), DnsBackupKind::Interface);
  EXPECT_EQ(backup_kind("0b7c5b1e2-b7a-4c1e-9d6f-3c2a1b0e9f8d"), DnsBackupKind::Interface);
  EXPECT_EQ(backup_kind("eth0"), DnsBackupKind::Interface);
  EXPECT_EQ(backup_kind("/etc/resolv.conf "), DnsBackupKind::Interface);
}

// The hand-back's way: the method recorded, else (older files) the one the
// interface's shape tells.
TEST(SavedBackups, MethodRecordedElseFromTheInterface) {
  struct Case {
    const char* text;
    DnsBackupKind method;
  };
  // A recorded method wins over the interface shape: a UUID interface recorded as systemd-resolved
  // is handled as Interface. An unknown word such as wicked leaves no method, so eth0 falls back
  // to Interface by its shape.
  const Case cases[] = {
      {R"({"interface":"/etc/resolv.conf","servers":[]})", DnsBackupKind::ResolvConf},
      {R"({"interface":"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d","servers":[]})", DnsBackupKind::NmConnection},
      {R"({"interface":"eth0","servers":[]})", DnsBackupKind::Interface},
      {R"({"interface":"eth0","servers":[],"method":"wicked"})", DnsBackupKind::Interface},
      {R"({"interface":"0b7c5b1e-2b7a-4c1e-9d6f-3c2a1b0e9f8d","servers":[],"method":"systemd-resolved"})",
       DnsBackupKind::Interface},
      {R"({"interface":"eth0","servers":[],"method":"networkmanager"})", DnsBackupKind::NmConnection},
      {R"({"interface":"eth0","servers":[],"method":"resolv.conf"})", DnsBackupKind::ResolvConf},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto list = parse_saved_backups(c.text);
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_EQ(backup_method(list->front()), c.method);
  }
  // Interface is written as the word systemd-resolved, and the debug form prints the method word
  // unquoted.
  EXPECT_EQ(backups_to_json({with_method(DnsBackup{"eth0", {}, false, false}, DnsBackupKind::Interface)}),
            R"([{"interface":"eth0","servers":[],"ignore_auto":false,"ignore_auto6":false,"relays":[],)"
            R"("method":"systemd-resolved"}])");
  EXPECT_EQ(backups_debug_form({with_method(DnsBackup{"eth0", {}, false, false}, DnsBackupKind::NmConnection)}),
            "[DnsBackup { interface: \"eth0\", servers: [], ignore_auto: false, ignore_auto6: false, relays: [], "
            "method: networkmanager }]");
}

TEST(CreateDnsControl, HandsEarlierBackupsToTheBackend) {
  TempDir dir;
  LogCapture logs(log::Level::Info);
  // The old one-object form is used so the test also shows that creation leaves the file as it
  // found it; only a later save rewrites it.
  write_text(dir / "dns_backup.json", R"({"interface":"/etc/resolv.conf","servers":["10.0.0.1"]})");
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Dhcp, std::move(backend));
  EXPECT_EQ(control.backup_path, dir / "dns_backup.json");
  EXPECT_EQ(recorder->stored_backups(), std::vector{kFile});
  EXPECT_EQ(disconnect_mode_of(control), DisconnectMode::Dhcp);
  // The found list is logged at INFO in the debug form, under the desktop_lib::dns target.
  EXPECT_NE(logs.text().find("[INFO][desktop_lib::dns] dns backup found from an earlier run: [DnsBackup { "
                             "interface: \"/etc/resolv.conf\", servers: [\"10.0.0.1\"], ignore_auto: false, "
                             "ignore_auto6: false, relays: [] }]\n"),
            std::string::npos);
  // The file is left as it was.
  EXPECT_EQ(read_text(dir / "dns_backup.json"), R"({"interface":"/etc/resolv.conf","servers":["10.0.0.1"]})");
}

TEST(CreateDnsControl, NothingUsableMeansNoBackupsAndNoLog) {
  // The cases are an empty file, an empty array, non-JSON text, an object without servers and two
  // bytes that are not JSON. In each one the backend gets no call at all, not even an empty list,
  // nothing is logged and the file stays.
  for (const char* content : {"", "[]", "not json", "{\"interface\":\"x\"}", "\xff\xfe"}) {
    SCOPED_TRACE(content);
    TempDir dir;
    LogCapture logs;
    write_text(dir / "dns_backup.json", content);
    auto backend = std::make_unique<RecordingBackend>();
    auto* recorder = backend.get();
    auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
    EXPECT_TRUE(recorder->calls().empty());
    EXPECT_EQ(logs.text(), "");
    EXPECT_TRUE(std::filesystem::exists(dir / "dns_backup.json"));
  }
}

TEST(SaveDnsBackups, WritesPrivatelyAndDeletesWhenEmpty) {
  // With umask 0, a mode of 0600 can only come from the save choosing it, not from the process
  // mask.
  ScopedUmask open_umask(0);
  TempDir dir;
  LogCapture logs;
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));

  recorder->set_backups({kNm});
  save_dns_backups(control);
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kNm}));
  EXPECT_EQ(file_mode(control.backup_path), 0600u);
  EXPECT_NE(
      logs.text().find("[DEBUG][desktop_lib::dns] dns backup saved: [DnsBackup { interface: \"" + kNm.interface),
      std::string::npos);

  // An empty list removes the file instead of writing [].
  recorder->set_backups({});
  save_dns_backups(control);
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
  const auto lines = logs.text();
  save_dns_backups(control);  // nothing to delete: nothing happens, nothing logged
  EXPECT_EQ(logs.text(), lines);
}

TEST(SaveDnsBackups, OneObjectFileIsWrittenBackAsArray) {
  TempDir dir;
  write_text(dir / "dns_backup.json", R"({"interface":"/etc/resolv.conf","servers":["10.0.0.1"]})");
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
  // The list read at start is not taken as already written, so the first save writes it back in
  // the array form with every default field.
  save_dns_backups(control);
  EXPECT_EQ(read_text(dir / "dns_backup.json"),
            R"([{"interface":"/etc/resolv.conf","servers":["10.0.0.1"],"ignore_auto":false,"ignore_auto6":false,)"
            R"("relays":[]}])");
}

TEST(SaveDnsBackups, WriteFailureIsLoggedAndKeepsTheList) {
  TempDir dir;
  LogCapture logs;
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  // The folder does not exist, so the write fails. The log gives the full path and the OS error as
  // "(os error 2)", and the backend's list is left as it was.
  auto control = create_dns_control(dir / "missing", DisconnectMode::Previous, std::move(backend));
  recorder->set_backups({kFile});
  save_dns_backups(control);
  EXPECT_NE(
      logs.text().find("[ERROR][desktop_lib::dns] dns backup could not be written to " +
                       (dir / "missing/dns_backup.json").string() + ": No such file or directory (os error 2)\n"),
      std::string::npos);
  EXPECT_EQ(recorder->stored_backups(), std::vector{kFile});
}

TEST(DisableDns, UsesTheChoiceLogsAndSaves) {
  TempDir dir;
  LogCapture logs;
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  recorder->set_backups({kNm});
  save_dns_backups(control);
  ASSERT_TRUE(std::filesystem::exists(control.backup_path));

  // The mode set here replaces the one given at creation and is what the backend receives, as the
  // recorded call "disable Public" shows.
  set_disconnect_mode(control, DisconnectMode::Public);
  auto result = disable_dns(control);
  ASSERT_TRUE(result);
  EXPECT_EQ(*result, "DNS handed back to the network");
  // After the backend's disable, the control's last call asks for the backups. With the recorder's
  // default answers the disable leaves none, so the save deletes the file.
  EXPECT_EQ(recorder->calls().back(), "backups");
  EXPECT_TRUE(was_called(*recorder, "disable Public"));
  EXPECT_NE(logs.text().find("[INFO][desktop_lib::dns] dns disable: DNS handed back to the network\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
}

TEST(DisableDns, FailureKeepsTheBackupsInTheFile) {
  TempDir dir;
  LogCapture logs;
  RecordingBackend::Answers answers;
  answers.disable = fail("nmcli failed");
  auto backend = std::make_unique<RecordingBackend>(answers);
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Dhcp, std::move(backend));
  recorder->set_backups({kNm, kFile});

  // The backend's error text is returned unchanged and logged at ERROR.
  auto result = disable_dns(control);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "nmcli failed");
  EXPECT_TRUE(was_called(*recorder, "disable Dhcp"));
  EXPECT_NE(logs.text().find("[ERROR][desktop_lib::dns] dns disable failed: nmcli failed\n"), std::string::npos);
  // They stay as backups whose hand-back began: the next start tries again.
  auto nm = kNm, file = kFile;
  nm.handing_back = file.handing_back = true;
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({nm, file}));
}

TEST(EnableDns, LogsAndSavesWhateverTheOutcome) {
  TempDir dir;
  LogCapture logs;
  RecordingBackend::Answers answers;
  // With enable_records set, the recorder's enable records that backup, so the save after the
  // enable writes it to the file.
  answers.enable_records = kFile;
  auto backend = std::make_unique<RecordingBackend>(answers);
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  auto on = enable_dns(control);
  ASSERT_TRUE(on);
  EXPECT_NE(logs.text().find("[INFO][desktop_lib::dns] dns enable: DNS set to KAVRO relays on eth0\n"),
            std::string::npos);
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kFile}));

  answers.enable = fail("Administrator permission is needed to change /etc/resolv.conf.");
  answers.enable_records.reset();
  recorder->set_answers(answers);
  // The failed enable still saves; the list is now empty, so the file is deleted.
  recorder->set_backups({});
  ASSERT_FALSE(enable_dns(control));
  EXPECT_NE(logs.text().find("[ERROR][desktop_lib::dns] dns enable failed: Administrator permission is needed to "
                             "change /etc/resolv.conf.\n"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
}

TEST(CreateDnsControl, SwitchesWriteTheFileAsTheyGo) {
  TempDir dir;
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  // hand_to_sink passes a list through the sink the control gave the backend. The sink writes it
  // at once, and an empty list deletes the file.
  recorder->hand_to_sink({kNm});
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kNm}));
  recorder->hand_to_sink({});
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));

  // The save after a switch writes again what the file no longer holds,
  // even when the switch handed on the same list.
  recorder->set_backups({kNm});
  recorder->hand_to_sink({kNm});
  std::filesystem::remove(control.backup_path);
  save_dns_backups(control);
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kNm}));
}

// A write that fails (a full disk, here a folder in the file's place that
// rename cannot replace) may leave an older file: the list the file was last
// given is no longer known, so the next save writes even a list it wrote
// before, and the list whose write failed is written again.
TEST(SaveDnsBackups, ListWhoseWriteFailedIsWrittenAgain) {
  TempDir dir;
  LogCapture logs;
  auto backend = std::make_unique<RecordingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  const std::string older = backups_to_json({kNm, kFile});  // an earlier run's
  recorder->set_backups({kNm});
  save_dns_backups(control);
  ASSERT_EQ(read_text(control.backup_path), backups_to_json({kNm}));

  struct Step {
    std::vector<DnsBackup> failing;  // the list whose write fails
    std::vector<DnsBackup> next;     // the list saved once the way is clear
  };
  const Step steps[] = {
      {{kFile}, {kNm}},    // the list last written before the failure
      {{kFile}, {kFile}},  // the very list whose write failed
  };
  for (const auto& step : steps) {
    // A non-empty folder at the file's path makes the rename over it fail, so the save logs a
    // failure; remove_all first clears what the previous step left.
    std::filesystem::remove_all(control.backup_path);
    std::filesystem::create_directories(control.backup_path / "in-the-way");
    const auto failures = logs.matching("dns backup could not be written to").size();
    recorder->set_backups(step.failing);
    save_dns_backups(control);
    ASSERT_EQ(logs.matching("dns backup could not be written to").size(), failures + 1);
    std::filesystem::remove_all(control.backup_path);
    write_text(control.backup_path, older);  // what the failed write left

    recorder->set_backups(step.next);
    save_dns_backups(control);
    EXPECT_EQ(read_text(control.backup_path), backups_to_json(step.next));
  }
}

// The user's intent, kept apart from the machine: wanted after a start that
// finds the file of a switch, or after a connect; not wanted once a
// hand-back has begun, also in the file a hand-back cut short leaves.
TEST(WantsRelays, FromTheFileAtStart) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool wanted;
    bool cut_short;
  };
  // A switch's file, or an older file without handing_back, means the relays are wanted. A file
  // with handing_back set means a hand-back began and was cut short, so they are not wanted, and
  // no file means neither.
  const Case cases[] = {
      {"no file", std::nullopt, false, false},
      {"a switch's file", backups_to_json({kNm}), true, false},
      {"an older file without the mark", R"({"interface":"/etc/resolv.conf","servers":["10.0.0.1"]})", true, false},
      {"a hand-back that had begun", R"([{"interface":"eth0","servers":[],"handing_back":true}])", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.file) write_text(dir / "dns_backup.json", *c.file);
    auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
    EXPECT_EQ(wants_relays(control), c.wanted);
    EXPECT_EQ(hand_back_cut_short(control), c.cut_short);
  }
}

// A backend whose hand-back shows what dns_backup.json held when it began.
class FileReadingBackend : public RecordingBackend {
 public:
  // Path of dns_backup.json, read as disable begins; seen gets its text, which is what a process
  // killed at that point would leave.
  std::filesystem::path file;
  std::string seen;
  // These hooks run inside disable and enable before the RecordingBackend call, while the control
  // holds its turn, so tests can start rivals or take marks mid-operation.
  std::function<void()> during_disable, during_enable;
  Result<std::string> disable(DisconnectMode mode) override {
    seen = read_text(file);
    if (during_disable) during_disable();
    return RecordingBackend::disable(mode);
  }
  Result<std::string> enable() override {
    if (during_enable) during_enable();
    return RecordingBackend::enable();
  }
};

TEST(DisableDns, MarksTheHandBackInTheFileBeforeItBegins) {
  TempDir dir;
  auto backend = std::make_unique<FileReadingBackend>();
  auto* recorder = backend.get();
  recorder->file = dir / "dns_backup.json";
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  // The enable makes the relays wanted, so the check after the disable shows the disable clearing
  // that.
  ASSERT_TRUE(enable_dns(control));
  recorder->set_backups({kNm});
  save_dns_backups(control);

  // Killed half way: the next start finds a hand-back to finish.
  recorder->during_disable = [&] {
    // A second control built on the same folder reads the file as a fresh start would.
    auto next = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
    EXPECT_TRUE(hand_back_cut_short(next));
    EXPECT_FALSE(wants_relays(next));
  };
  ASSERT_TRUE(disable_dns(control));
  auto marked = kNm;
  marked.handing_back = true;
  // The file already carried handing_back when the backend began, so a kill during the backend
  // call leaves a hand-back for the next start to finish.
  EXPECT_EQ(recorder->seen, backups_to_json({marked}));
  EXPECT_FALSE(wants_relays(control));

  // A connect ends a hand-back that failed: the file no longer says one began.
  RecordingBackend::Answers answers;
  answers.disable = fail("nmcli failed");
  recorder->set_answers(answers);
  recorder->set_backups({kNm});
  // The failed disable leaves the backup marked; the enable that follows rewrites it without the
  // mark.
  ASSERT_FALSE(disable_dns(control));
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({marked}));
  ASSERT_TRUE(enable_dns(control));
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kNm}));
  EXPECT_FALSE(hand_back_cut_short(control));
}

// A hand-back that runs to its end but keeps a backup (for a profile that
// is not there to take it) leaves it marked kept: the next start neither
// takes that for a hand-back cut short nor wants the relays; a connect
// clears the marks, and the next hand-back's begin clears `kept`.
TEST(DisableDns, WhatAFinishedHandBackLeavesIsMarkedKept) {
  TempDir dir;
  RecordingBackend::Answers answers;
  // With disable_clears_backups false, the disable succeeds but leaves the backups in place,
  // standing for a backup no profile was there to take.
  answers.disable = std::string("DNS is not on the KAVRO relays; nothing was changed");
  answers.disable_clears_backups = false;
  auto backend = std::make_unique<FileReadingBackend>();
  auto* recorder = backend.get();
  recorder->file = dir / "dns_backup.json";
  recorder->set_answers(answers);
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  recorder->set_backups({kNm});
  save_dns_backups(control);

  ASSERT_TRUE(disable_dns(control));
  auto marked = kNm;
  marked.handing_back = true;
  EXPECT_EQ(recorder->seen, backups_to_json({marked})) << "not kept while it runs";
  auto kept = marked;
  kept.kept = true;
  // Once the hand-back finishes, the remaining backup is written with both handing_back and kept,
  // and a new control loads it with both marks.
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kept}));
  auto next = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
  EXPECT_FALSE(hand_back_cut_short(next));
  EXPECT_TRUE(hand_back_kept(next));
  EXPECT_FALSE(wants_relays(next));
  EXPECT_EQ(next.backend->backups(), std::vector<DnsBackup>{kept});

  // Killed in the next hand-back: that one was cut short.
  recorder->during_disable = [&] {
    auto killed = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
    EXPECT_TRUE(hand_back_cut_short(killed));
    EXPECT_FALSE(hand_back_kept(killed));
  };
  ASSERT_TRUE(disable_dns(control));
  // The new hand-back's begin writes the backup without kept, so a kill at that point counts as
  // cut short.
  EXPECT_EQ(recorder->seen, backups_to_json({marked}));
  recorder->during_disable = {};

  ASSERT_TRUE(enable_dns(control));
  // A connect writes the plain backup, clearing both marks.
  EXPECT_EQ(read_text(control.backup_path), backups_to_json({kNm}));
  EXPECT_FALSE(hand_back_kept(control));
}

// A switch the user did not ask for, queued behind a disconnect, finds the
// relays no longer wanted once it has its turn, and changes nothing.
TEST(EnableDnsIfWanted, QueuedBehindAHandBackChangesNothing) {
  TempDir dir;
  write_text(dir / "dns_backup.json", backups_to_json({kNm}));
  auto backend = std::make_unique<FileReadingBackend>();
  auto* recorder = backend.get();
  recorder->file = dir / "dns_backup.json";
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  ASSERT_TRUE(wants_relays(control));

  std::optional<Result<std::string>> background;
  std::thread watch;
  // Started from inside the disable, the background switch waits for the turn. By the time it runs
  // the relays are no longer wanted, so it returns an empty optional and the recorder sees no
  // enable.
  recorder->during_disable = [&] {
    // The hand-back holds the turn: the background switch waits for it.
    watch = std::thread([&] { background = enable_dns_if_wanted(control, switch_mark(control)); });
  };
  ASSERT_TRUE(disable_dns(control));
  // Joined before the checks so the background call has finished writing background.
  watch.join();
  EXPECT_FALSE(background.has_value());
  EXPECT_FALSE(was_called(*recorder, "enable"));
  EXPECT_FALSE(std::filesystem::exists(control.backup_path));
}

// A connect that waited for the service gives way to a hand-back asked for
// after it began, and only to that: a disconnect already under way when it
// began, or another connect, leaves it to switch.
TEST(EnableDnsUnlessHandedBack, GivesWayOnlyToALaterHandBack) {
  struct Case {
    const char* name;
    // The mark is passed by reference so the last case can replace it with one taken while a
    // disconnect runs.
    std::function<void(DnsControl&, HandBackMark&)> meanwhile;  // may take the mark anew
    bool switched;
  };
  const Case cases[] = {
      {"nothing meanwhile", [](DnsControl&, HandBackMark&) {}, true},
      {"a disconnect", [](DnsControl& c, HandBackMark&) { ASSERT_TRUE(disable_dns(c)); }, false},
      {"a sign-out with nothing to hand back", [](DnsControl& c, HandBackMark&) { set_wants_relays(c, false); },
       false},
      {"the exit", [](DnsControl& c, HandBackMark&) { (void)hand_back_at_exit(c); }, false},
      {"another connect", [](DnsControl& c, HandBackMark&) { ASSERT_TRUE(enable_dns(c)); }, true},
      {"begun while a disconnect was under way",
       [](DnsControl& c, HandBackMark& mark) {
         auto* backend = static_cast<FileReadingBackend*>(c.backend.get());
         backend->during_disable = [&] { mark = hand_back_mark(c); };
         ASSERT_TRUE(disable_dns(c));
         backend->during_disable = nullptr;
         // A mark taken mid-disconnect reports the hand-back under way; that disconnect began
         // before the connect, so it does not make the connect give way.
         EXPECT_TRUE(mark.under_way());
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto backend = std::make_unique<FileReadingBackend>();
    auto* recorder = backend.get();
    recorder->file = dir / "dns_backup.json";
    auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
    // This mark, taken before meanwhile runs, is what enable_dns_unless_handed_back compares
    // against.
    HandBackMark mark = hand_back_mark(control);
    c.meanwhile(control, mark);
    const auto enables = [&] {
      const auto calls = recorder->calls();
      return std::count(calls.begin(), calls.end(), "enable");
    };
    const auto enables_before = enables();
    // For each case, a switch means exactly one more enable call and the relays wanted afterwards.
    // Giving way means neither, and no hand-back is left marked under way.
    auto switched = enable_dns_unless_handed_back(control, mark);
    EXPECT_EQ(switched.has_value(), c.switched);
    EXPECT_EQ(enables() - enables_before, c.switched ? 1 : 0);
    EXPECT_EQ(wants_relays(control), c.switched);
    EXPECT_FALSE(hand_back_mark(control).under_way());
  }
}

// A background switch rests on a look at the machine taken after its mark:
// any switch to the relays asked for since then (whichever way) saw to the
// network and makes the look stale, so it gives way.  Putting the
// alternate port back is no switch.
TEST(EnableDnsIfWanted, GivesWayToAnySwitchSinceTheLook) {
  struct Case {
    const char* name;
    std::function<void(DnsControl&)> meanwhile;
    bool switched;
  };
  // A switch of any kind made after the mark makes the mark stale, so the later
  // enable_dns_if_wanted returns no value and adds no enable call. reapply_dns_alt_port does not
  // count as a switch, so the enable still runs.
  const Case cases[] = {
      {"nothing meanwhile", [](DnsControl&) {}, true},
      {"the alternate port put back", [](DnsControl& c) { reapply_dns_alt_port(c); }, true},
      {"the user's switch", [](DnsControl& c) { ASSERT_TRUE(enable_dns(c)); }, false},
      {"a connect once the service allowed it",
       [](DnsControl& c) { ASSERT_TRUE(enable_dns_unless_handed_back(c, hand_back_mark(c))); }, false},
      {"another background switch", [](DnsControl& c) { ASSERT_TRUE(enable_dns_if_wanted(c, switch_mark(c))); },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    auto backend = std::make_unique<FileReadingBackend>();
    auto* recorder = backend.get();
    auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
    // Wanted is set first, since enable_dns_if_wanted acts only when the relays are wanted.
    set_wants_relays(control, true);
    const SwitchMark mark = switch_mark(control);
    c.meanwhile(control);
    const auto calls = recorder->calls();
    const auto enables_before = std::count(calls.begin(), calls.end(), "enable");
    auto switched = enable_dns_if_wanted(control, mark);
    EXPECT_EQ(switched.has_value(), c.switched);
    const auto after = recorder->calls();
    EXPECT_EQ(std::count(after.begin(), after.end(), "enable") - enables_before, c.switched ? 1 : 0);
    EXPECT_FALSE(switch_mark(control).under_way());
  }

  // A mark taken while a switch runs says so.
  TempDir dir;
  auto backend = std::make_unique<FileReadingBackend>();
  auto* recorder = backend.get();
  auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
  std::optional<SwitchMark> during;
  // A mark taken inside the running enable reports under_way; once the enable returns, a fresh
  // mark does not.
  recorder->during_enable = [&] { during = switch_mark(control); };
  ASSERT_TRUE(enable_dns(control));
  ASSERT_TRUE(during.has_value());
  EXPECT_TRUE(during->under_way());
  EXPECT_FALSE(switch_mark(control).under_way());
}

// At exit the DNS is handed back when the file says it was changed, or
// when the backend holds backups that could not be written; otherwise
// nothing runs (no password dialog for nothing).
TEST(HandBackAtExit, OnlyWhenSomethingIsRecorded) {
  struct Case {
    const char* name;
    bool file;
    std::vector<DnsBackup> in_memory;
    bool handed_back;
  };
  const Case cases[] = {
      {"nothing recorded", false, {}, false},
      {"the file of an earlier run", true, {}, true},
      {"backups the file could not keep", false, {kFile}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Even a file that does not parse counts as a record that the DNS was changed.
    if (c.file) write_text(dir / "dns_backup.json", "not json");
    auto backend = std::make_unique<RecordingBackend>();
    auto* recorder = backend.get();
    auto control = create_dns_control(dir.path(), DisconnectMode::Previous, std::move(backend));
    recorder->set_backups(c.in_memory);
    // The exit lets a repeated Ctrl-C end the process from here on: the
    // backups must already say that a hand-back began, and nothing may be
    // changed yet.
    int begun = 0;
    // The callback runs once, after the backups are marked as a hand-back begun and before the
    // backend's disable is called. When the backend holds backups, a fresh control made at that
    // moment sees a hand-back cut short.
    auto result = hand_back_at_exit(control, [&] {
      ++begun;
      EXPECT_FALSE(was_called(*recorder, "disable Previous"));
      if (!c.in_memory.empty()) {
        auto next = create_dns_control(dir.path(), DisconnectMode::Previous, std::make_unique<RecordingBackend>());
        EXPECT_TRUE(hand_back_cut_short(next));
      }
    });
    EXPECT_EQ(result.has_value(), c.handed_back);
    EXPECT_EQ(was_called(*recorder, "disable Previous"), c.handed_back);
    EXPECT_EQ(begun, c.handed_back ? 1 : 0);
  }
}

TEST(DisconnectServers, PerChoice) {
  const std::vector<std::string> saved = {"192.168.1.1", "9.9.9.9"};
  const std::vector<std::string> pub = {"8.8.8.8", "1.1.1.1"};
  EXPECT_EQ(disconnect_servers(DisconnectMode::Public, saved), pub);
  EXPECT_EQ(disconnect_servers(DisconnectMode::Public, {}), pub);
  EXPECT_EQ(disconnect_servers(DisconnectMode::Previous, saved), saved);
  EXPECT_TRUE(disconnect_servers(DisconnectMode::Previous, {}).empty());
  EXPECT_TRUE(disconnect_servers(DisconnectMode::Dhcp, saved).empty());
}

TEST(DisconnectModeText, WordsAndNames) {
  // The word is lower-case and the name capitalised. disconnect_mode_from_word takes only the
  // exact word, so a case change, a trailing space, an empty text or an unknown word gives
  // nullopt.
  for (auto [mode, word, name] : {std::tuple{DisconnectMode::Public, "public", "Public"},
                                  std::tuple{DisconnectMode::Previous, "previous", "Previous"},
                                  std::tuple{DisconnectMode::Dhcp, "dhcp", "Dhcp"}}) {
    EXPECT_EQ(disconnect_mode_word(mode), word);
    EXPECT_EQ(disconnect_mode_name(mode), name);
    EXPECT_EQ(disconnect_mode_from_word(word), mode);
  }
  for (const char* bad : {"Public", "PREVIOUS", "dhcp ", "", "auto"})
    EXPECT_EQ(disconnect_mode_from_word(bad), std::nullopt);
}

}  // namespace
}  // namespace kavro
