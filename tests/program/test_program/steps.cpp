#include "test_program/steps.h"

#include <gio/gio.h>

#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/web_window.h"
#include "shell/tray.h"
#include "state/shared_state.h"

namespace kavro::testing {

namespace {

struct HeldLoad {
  std::string label;
  std::function<void()> load;
};

std::vector<HeldLoad>& held_page_loads() {
  static std::vector<HeldLoad> loads;
  return loads;
}

// The error of a failed step, or empty.
std::string run_step(App& app, PageCommands& commands, const std::string& verb, const std::string& rest) {
  if (verb == "quit") {
    app.exit(0);
  } else if (verb == "show") {
    auto* w = app.window(rest);
    if (!w) return "no window " + rest;
    w->show();
    w->focus();
  } else if (verb == "hide") {
    auto* w = app.window(rest);
    if (!w) return "no window " + rest;
    w->hide();
  } else if (verb == "eval") {
    auto split = rest.find(' ');
    std::string label = rest.substr(0, split);
    auto* w = app.window(label);
    if (!w) return "no window " + label;
    w->run_script(split == std::string::npos ? "" : rest.substr(split + 1));
  } else if (verb == "pet") {
    WindowConfig pet;
    pet.label = "pet";
    pet.page = "index.html";
    pet.title = "KAVRO pet test";
    pet.width = 200;
    pet.height = 200;
    if (auto created = app.create_window(pet); !created) return created.error();
  } else if (verb == "tray") {
    if (auto built = build_tray(app, {}); !built) return built.error();
  } else if (verb == "connected") {
    std::thread([&app, on = rest == "on"] {
      if (auto state = app.state<SharedState>()) state->set_connected_flag(on);
      else show_connected(app, on);
    }).join();
  } else if (verb == "stale") {
    // A picture asked for with a value the flag no longer holds, as a
    // writer overtaken by another would ask.
    std::thread([&app, on = rest == "on"] { show_connected(app, on); }).join();
  } else if (verb == "fatal-on-worker") {
    // As a thread of the toolkit's or the web engine's may log one, while
    // the main loop runs on.
    std::thread([] { g_log("KavroTest", G_LOG_LEVEL_ERROR, "a fatal error on a worker thread"); }).detach();
  } else if (verb == "drain") {
    app.post([] { print_line("DRAINED"); });
  } else if (verb == "hold") {
    commands.hold(rest);
  } else if (verb == "release") {
    commands.release(app, rest);
  } else if (verb == "resume-pages") {
    std::vector<HeldLoad> due;
    std::vector<HeldLoad> kept;
    for (HeldLoad& held : std::exchange(held_page_loads(), {})) {
      (rest.empty() || held.label == rest ? due : kept).push_back(std::move(held));
    }
    held_page_loads() = std::move(kept);
    for (HeldLoad& held : due) held.load();
  } else {
    return "unknown step " + verb;
  }
  return {};
}

struct Reader {
  App* app;
  PageCommands* commands;
};

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* reader = static_cast<Reader*>(data);
  gchar* line = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &line, &length, nullptr, nullptr);
  if (status == G_IO_STATUS_AGAIN) return TRUE;
  if (status != G_IO_STATUS_NORMAL || !line) {
    // The end of the input (a closed pipe, /dev/null) or an error: a watch
    // left in place would fire again at once, for ever.
    g_free(line);
    return FALSE;
  }
  std::string text(line, length);
  g_free(line);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  auto space = text.find(' ');
  std::string verb = text.substr(0, space);
  std::string error = run_step(*reader->app, *reader->commands, verb,
                               space == std::string::npos ? "" : text.substr(space + 1));
  if (!error.empty()) print_line("STEP-ERROR " + error);
  print_line("STEP-DONE " + verb);
  return TRUE;
}

}  // namespace

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void hold_page_load(const std::string& label, std::function<void()> load) {
  held_page_loads().push_back({label, std::move(load)});
}

void read_steps(App& app, PageCommands& commands) {
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch_full(input, G_PRIORITY_DEFAULT, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input,
                      new Reader{&app, &commands}, [](gpointer data) { delete static_cast<Reader*>(data); });
  g_io_channel_unref(input);
}

}  // namespace kavro::testing
