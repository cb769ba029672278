#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/app_framework.h"
#include "platform/autostart.h"
#include "platform/notifications.h"
#include "platform/opener.h"

#include "platform/temp_dir.h"

namespace kavro {
namespace {

using testing::read_text;
using testing::TempDir;

TEST(Autostart, EnableDisableAndReadBack) {
  TempDir dir;
  Autostart autostart(dir.path() / "autostart", "KAVRO", "/opt/kavro/kavro");
  EXPECT_EQ(autostart.entry_path(), dir.path() / "autostart" / "KAVRO.desktop");
  EXPECT_EQ(autostart.is_enabled().value(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled().value(), true);
  const std::string text = read_text(autostart.entry_path());
  EXPECT_TRUE(text.starts_with("[Desktop Entry]\n")) << text;
  EXPECT_NE(text.find("\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=/opt/kavro/kavro\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled().value(), false);
  EXPECT_TRUE(autostart.disable()) << "a missing entry is no error";
}

TEST(Autostart, ExecQuotesAwkwardProgramPaths) {
  struct Case {
    std::string program, exec;
  } cases[] = {
      {"/opt/my apps/kavro", "Exec=\"/opt/my apps/kavro\""},
      {"/opt/100%/kavro", "Exec=\"/opt/100%%/kavro\""},
      {"/opt/a\"b/kavro", "Exec=\"/opt/a\\\\\"b/kavro\""},
      {"/opt/x\nName=evil", "Exec=\"/opt/x Name=evil\""},
  };
  for (const auto& c : cases) {
    Autostart autostart("/nonexistent", "KAVRO", c.program);
    const std::string text = autostart.entry_text();
    EXPECT_NE(text.find("\n" + c.exec + "\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\nName=evil"), std::string::npos) << "a line break must not add a key";
  }
}

TEST(Notifier, EscapesMarkupAndKeepsOtherText) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a < b & c > d", "a &lt; b &amp; c &gt; d"},
      {"<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
      {"&amp;", "&amp;amp;"},
      {"\xD8\xA7\xD8\xAA\xD8\xB5\xD8\xA7\xD9\x84 \"ok\" 'x'", "\xD8\xA7\xD8\xAA\xD8\xB5\xD8\xA7\xD9\x84 \"ok\" 'x'"},
  };
  for (const auto& c : cases) EXPECT_EQ(Notifier::escape_markup(c.in), c.out) << c.in;
}

TEST(Opener, PassesTheAddressAsOneArgumentToTheFirstLauncherFound) {
  TempDir dir;
  const auto record = dir.path() / "args";
  const auto stub = dir.path() / "launcher";
  {
    std::ofstream script(stub);
    script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > " << record.string() << ".tmp\nmv "
           << record.string() << ".tmp " << record.string() << "\n";
  }
  std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
  Opener opener({{(dir.path() / "missing-launcher").string(), {}}, {stub.string(), {"open"}}});
  const std::string url = "https://example.org/?a=1&b=$(touch " + (dir.path() / "pwned").string() + ");c";
  ASSERT_TRUE(opener.open(url));
  for (int i = 0; i < 200 && !std::filesystem::exists(record); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_text(record), "open\n" + url + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "pwned")) << "no shell may see the address";
}

TEST(Opener, FailsWhenNoLauncherExists) {
  Opener opener({{"/nonexistent/xdg-open", {}}, {"kavro-no-such-launcher", {}}});
  auto opened = opener.open("https://example.org");
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("no program"), std::string::npos) << opened.error();
}

TEST(CommandReply, AnswersOnceAndRejectsWhenDropped) {
  std::vector<std::string> answers;
  {
    auto sink = std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(std::move(text)); });
    CommandReply reply(sink);
    sink.reset();
    reply.resolve({{"connected", true}});
    reply.reject("too late");
  }
  {
    CommandReply dropped(std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(text); }));
  }
  {
    CommandReply failed(std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(text); }));
    failed.send(fail("Please sign in with your KAVRO panel account first."));
  }
  {
    CommandReply odd(std::make_shared<CommandReply::Sink>([&](std::string text) { answers.push_back(text); }));
    odd.resolve(std::string("bad \xff byte"));  // never throws
  }
  ASSERT_EQ(answers.size(), 4u);
  EXPECT_EQ(nlohmann::json::parse(answers[0]), nlohmann::json({{"ok", true}, {"value", {{"connected", true}}}}));
  auto dropped = nlohmann::json::parse(answers[1]);
  EXPECT_EQ(dropped["ok"], false);
  EXPECT_EQ(dropped["error"], "the command gave no answer");
  EXPECT_EQ(nlohmann::json::parse(answers[2]),
            nlohmann::json({{"ok", false}, {"error", "Please sign in with your KAVRO panel account first."}}));
  EXPECT_EQ(nlohmann::json::parse(answers[3])["ok"], true);
}

}  // namespace
}  // namespace kavro
