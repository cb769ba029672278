// The window framework with real windows and web views.  The program is
// one application: main() builds it, runs every test from its event loop
// and ends it with the tests' result.  Needs a display (see suite.cmake).
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <sys/wait.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/app_framework.h"
#include "platform/desktop/page_drawing.h"
#include "platform/desktop/web_window.h"

namespace kavro {
extern const AssetTable WINDOWS_TEST_ASSETS;

namespace {

App* the_app = nullptr;
std::atomic<int> pings{0};       // commands the pages sent
std::vector<std::string> loads;  // "label phase" of each page load seen

// Turns the main loop until done() holds or the time is up.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

WindowConfig pet_window() {
  WindowConfig config;
  config.label = "pet";
  config.page = "page.html";
  config.title = "window test pet";
  config.width = 160;
  config.height = 160;
  return config;
}

int loads_of(const std::string& label) {
  int n = 0;
  for (const auto& load : loads) n += load.starts_with(label + " ");
  return n;
}

// The mascot's window opens and closes often, now and then while its page
// is still loading or talking to the native side.
TEST(WebWindow, OpenedAndClosedFiftyTimes) {
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    auto created = the_app->create_window(pet_window());
    ASSERT_TRUE(created) << created.error();
    WebWindow* pet = *created;
    int events = 0;
    pet->on_event([&events](WindowEvent&) { ++events; });
    const int pinged = pings;
    switch (round % 3) {
      case 0: break;  // closed before its page loads
      case 1: pump_until([&] { return pings > pinged; }, std::chrono::seconds(20)); break;
      case 2: pump_until([&] { return pings > pinged + 20; }, std::chrono::seconds(20)); break;
    }
    pet->close();
    EXPECT_EQ(the_app->window("pet"), nullptr);
    EXPECT_GE(events, 1) << "the handler hears the window go";
    pump_for(std::chrono::milliseconds(20));
  }
  EXPECT_GT(pings, 0) << "no page ever talked: the rounds did not exercise a live page";
  EXPECT_TRUE(the_app->window_labels().empty());
}

// The toolkit drops the handlers of the window and its view when it
// destroys them, but the view's page channel (its user content manager) may
// outlive both: WebKit, or a view related to this one, may still hold it and
// deliver a message the page sent just before it went.  Nothing may reach
// the freed window object then.
TEST(WebWindow, PageChannelOutlivingTheWindowCallsNothing) {
  loads.clear();
  auto created = the_app->create_window(pet_window());
  ASSERT_TRUE(created) << created.error();
  WebWindow* pet = *created;
  const int pinged = pings;
  ASSERT_TRUE(pump_until([&] { return pings > pinged; }, std::chrono::seconds(20))) << "the page never talked";
  auto* channel = G_OBJECT(g_object_ref(webkit_web_view_get_user_content_manager(pet->view())));
  const void* gone = pet;
  pet->close();
  pump_for(std::chrono::milliseconds(100));  // the window object is dropped meanwhile

  EXPECT_EQ(g_signal_handler_find(channel, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr, const_cast<void*>(gone)), 0u)
      << "a handler of the channel still points at the closed window's object";
  // A late message (its value and reply left out: nothing may look at them).
  gboolean handled = FALSE;
  g_signal_emit_by_name(channel, "script-message-with-reply-received::kavro", nullptr, nullptr, &handled);
  EXPECT_FALSE(handled) << "a handler took the message";
  EXPECT_GT(loads_of("pet"), 0);
  g_object_unref(channel);
}

// No window offers the engine's own menu (Back, Forward, Stop, Reload) on a
// right click: its Reload would restart the page's state.  A text field
// keeps the entries that edit its text, and only those.
WebKitContextMenu* engine_menu(const std::vector<int>& actions) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  for (int action : actions) {
    webkit_context_menu_append(menu, action < 0 ? webkit_context_menu_item_new_separator()
                                                : webkit_context_menu_item_new_from_stock_action(
                                                      static_cast<WebKitContextMenuAction>(action)));
  }
  return menu;
}

// The menu's entries by action, -1 for a separator.
std::vector<int> entries(WebKitContextMenu* menu) {
  std::vector<int> found;
  for (GList* node = webkit_context_menu_get_items(menu); node != nullptr; node = node->next) {
    auto* item = static_cast<WebKitContextMenuItem*>(node->data);
    found.push_back(webkit_context_menu_item_is_separator(item) ? -1
                                                                : webkit_context_menu_item_get_stock_action(item));
  }
  return found;
}

TEST(WebWindow, ContextMenuOnlyEditsTextFields) {
  constexpr int kSep = -1;
  const std::vector<int> in_field = {WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND,
                                     WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING,
                                     kSep,
                                     WEBKIT_CONTEXT_MENU_ACTION_CUT,
                                     WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                     WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                     WEBKIT_CONTEXT_MENU_ACTION_DELETE,
                                     kSep,
                                     kSep,
                                     WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI,
                                     kSep,
                                     WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL,
                                     kSep,
                                     WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK,
                                     WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                     kSep,
                                     WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  const std::vector<int> on_page = {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
                                    WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
                                    WEBKIT_CONTEXT_MENU_ACTION_STOP,
                                    WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
                                    kSep,
                                    WEBKIT_CONTEXT_MENU_ACTION_COPY,
                                    WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT};
  const int editable = WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_EDITABLE;
  struct Case {
    const char* what;
    int context;
    std::vector<int> offered;
    std::optional<std::vector<int>> shown;  // none: no menu at all
  } cases[] = {
      {"the page", WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT, on_page, std::nullopt},
      {"a link",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_LINK,
       {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD},
       std::nullopt},
      {"selected text",
       WEBKIT_HIT_TEST_RESULT_CONTEXT_DOCUMENT | WEBKIT_HIT_TEST_RESULT_CONTEXT_SELECTION,
       {WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       std::nullopt},
      {"a text field", editable, in_field,
       std::vector<int>{WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_COPY,
                        WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_DELETE, kSep,
                        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL}},
      {"a text field offering no editing",
       editable,
       {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, kSep, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT},
       std::nullopt},
  };
  auto created = the_app->create_window(pet_window());
  ASSERT_TRUE(created) << created.error();
  WebWindow* pet = *created;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WebKitContextMenu* menu = engine_menu(c.offered);
    auto* hit = WEBKIT_HIT_TEST_RESULT(g_object_new(WEBKIT_TYPE_HIT_TEST_RESULT, "context", c.context, nullptr));
    gboolean handled = FALSE;
    g_signal_emit_by_name(pet->view(), "context-menu", menu, nullptr, hit, &handled);
    if (c.shown) {
      EXPECT_FALSE(handled) << "the field's menu is not shown";
      EXPECT_EQ(entries(menu), *c.shown);
    } else {
      EXPECT_TRUE(handled) << "the engine would show its menu";
    }
    g_object_unref(hit);
    g_object_unref(menu);
  }
  pet->close();
  pump_for(std::chrono::milliseconds(20));
}

// WebKit's remote inspector, asked for through the environment, would let
// any local account run script in the pages.  A run of this program with
// the variables set (the disabled test below alone) opens a page, and no
// inspector answers on the port they name.
TEST(WebContext, InspectorVariablesAreIgnored) {
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(probe.local_endpoint().port());
  probe.close();
  // Built before the fork: the child of a threaded program only execs.
  std::vector<std::string> env = {"WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + port,
                                  "WEBKIT_INSPECTOR_SERVER=127.0.0.1:" + port,
                                  "WEBKIT_INJECTED_BUNDLE_PATH=/nonexistent", "KAVRO_TEST_INSPECTOR_PORT=" + port};
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  char arg0[] = "kavro_windows_tests";
  char filter[] = "--gtest_filter=WebContext.DISABLED_InspectorInAFreshRun";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {arg0, filter, disabled, nullptr};
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execve("/proc/self/exe", argv, envp.data());
    ::_exit(127);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(WebContext, DISABLED_InspectorInAFreshRun) {
  for (const char* name : {"WEBKIT_INSPECTOR_HTTP_SERVER", "WEBKIT_INSPECTOR_SERVER", "WEBKIT_INJECTED_BUNDLE_PATH"})
    EXPECT_EQ(std::getenv(name), nullptr) << name;
  const char* port = std::getenv("KAVRO_TEST_INSPECTOR_PORT");
  ASSERT_NE(port, nullptr);
  auto created = the_app->create_window(pet_window());
  ASSERT_TRUE(created) << created.error();
  const int pinged = pings;
  ASSERT_TRUE(pump_until([&] { return pings > pinged; }, std::chrono::seconds(20))) << "the page never talked";
  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  asio::error_code ec;
  socket.connect({asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(port))}, ec);
  EXPECT_TRUE(ec) << "an inspector answers on port " << port;
  (*created)->close();
}

// The machine's facts as the program reads them on a real display.  The
// virtual X server draws OpenGL with Mesa's software renderer, which is
// what a machine with a render node but no usable driver gets.
TEST(PageDrawing, TheRendererIsReadOnlyWithARenderNode) {
  const auto dri = std::filesystem::path(::testing::TempDir()) / "kavro-window-test-dri";
  std::filesystem::remove_all(dri);
  std::filesystem::create_directories(dri);
  const GraphicsFacts none = read_graphics_facts(dri);
  EXPECT_FALSE(none.render_node);
  EXPECT_FALSE(none.gl_renderer) << "no context is made without a render node";

  std::ofstream(dri / "renderD128").put('\n');
  const GraphicsFacts facts = read_graphics_facts(dri);
  std::filesystem::remove_all(dri);
  EXPECT_TRUE(facts.render_node);
  ASSERT_TRUE(facts.gl_renderer) << "no renderer read from a context on the display";
  EXPECT_TRUE(is_software_renderer(*facts.gl_renderer)) << *facts.gl_renderer;
  EXPECT_EQ(choose_page_drawing(facts).drawing, PageDrawing::Software) << *facts.gl_renderer;
}

TEST(MainThread, WorkersGetInOnlyByPosting) {
  if (!KAVRO_MAIN_THREAD_CHECKS) GTEST_SKIP() << "release builds do not check the thread";
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  // The ways in from a worker: post and what posts.
  std::atomic<bool> ran_on_main{false};
  std::thread([] {
    the_app->post([] {});
    the_app->emit("worker-event", 1);
  }).join();
  std::thread([&ran_on_main] { the_app->post([&ran_on_main] { ran_on_main = the_app->on_main_thread(); }); }).join();
  EXPECT_TRUE(pump_until([&] { return ran_on_main.load(); }, std::chrono::seconds(5)));

  EXPECT_DEATH(std::thread([] { the_app->window("pet"); }).join(), "App::window.* called off the main thread");
  EXPECT_DEATH(std::thread([] { (void)the_app->create_window(pet_window()); }).join(),
               "App::create_window.* called off the main thread");
  auto created = the_app->create_window(pet_window());
  ASSERT_TRUE(created) << created.error();
  WebWindow* pet = *created;
  EXPECT_DEATH(std::thread([pet] { pet->show(); }).join(), "WebWindow::show.* called off the main thread");
  EXPECT_DEATH(std::thread([pet] { pet->run_script("1"); }).join(),
               "WebWindow::run_script.* called off the main thread");
  pet->close();
  pump_for(std::chrono::milliseconds(20));
}

}  // namespace
}  // namespace kavro

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using namespace kavro;
  AppContext context;
  context.product_name = "KAVRO window test";
  context.version = "0";
  context.csp = "default-src 'self'; script-src 'self'";
  context.assets = &WINDOWS_TEST_ASSETS;
  int result = 1;
  AppBuilder builder;
  builder
      .on_command([](App&, CommandCall& call) {
        if (call.name != "ping") return false;
        ++pings;
        call.reply.resolve(nullptr);
        return true;
      })
      .on_page_load([](App&, const std::string& label, LoadPhase phase, const std::string&) {
        loads.push_back(label + (phase == LoadPhase::Started ? " started" : " finished"));
      })
      .setup([&result](App& app) -> Status {
        the_app = &app;
        g_idle_add(
            [](gpointer data) -> gboolean {
              *static_cast<int*>(data) = RUN_ALL_TESTS();
              the_app->exit(0);
              return G_SOURCE_REMOVE;
            },
            &result);
        return {};
      });
  auto ran = builder.run(std::move(context), nullptr);
  if (!ran) {
    std::fprintf(stderr, "the application did not run: %s\n", ran.error().c_str());
    return 1;
  }
  return result;
}
