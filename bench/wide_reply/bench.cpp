// The program as released (its pages, commands, setup and background
// tasks), built with the service at a loopback address and a test
// authority as its only root, plus two probes of how long the main window
// stood still, for bench/wide_reply/run_bench.py:
//   - the main loop: a 10 ms timer on the GTK main loop notes the longest
//     gap between two of its runs;
//   - the page: a script in the main page notes the longest gap between two
//     runs of a 10 ms timer of its own (the web process draws and runs the
//     page's scripts); it is put in again after every load.
// Once a second the program prints
//   bench-probe loop_gap_ms=N page_gap_ms=N
// with the longest gaps since the line before (beyond the timer's own
// 10 ms).  A gap that ends later than the second it began in is reported
// when it ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "app/run_app.h"
#include "platform/desktop/web_window.h"
#include "shell/window_labels.h"

namespace kavro::testing {
std::string_view test_authority();
}  // namespace kavro::testing

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTickMs = 10;

// Installs the page's timer once per load and hands back (and forgets) its
// longest gap so far.
constexpr const char* kPageProbe = R"JS((function () {
  var probe = window.__kavroBenchProbe;
  if (!probe) {
    probe = window.__kavroBenchProbe = { last: performance.now(), worst: 0 };
    (function tick() {
      var now = performance.now();
      probe.worst = Math.max(probe.worst, now - probe.last - 10);
      probe.last = now;
      setTimeout(tick, 10);
    })();
  }
  var worst = probe.worst;
  probe.worst = 0;
  return worst;
})())JS";

struct Probes {
  kavro::App* app = nullptr;
  Clock::time_point last_tick = Clock::now();
  double loop_worst = 0;
  double page_worst = 0;
  bool asking_page = false;
  bool shown = false;
};

Probes probes;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

gboolean loop_tick(gpointer) {
  const auto now = Clock::now();
  probes.loop_worst = std::max(probes.loop_worst, ms(now - probes.last_tick) - kTickMs);
  probes.last_tick = now;
  return G_SOURCE_CONTINUE;
}

void page_answered(GObject* view, GAsyncResult* result, gpointer) {
  probes.asking_page = false;
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) {
    g_error_free(error);
    return;
  }
  if (jsc_value_is_number(value)) probes.page_worst = std::max(probes.page_worst, jsc_value_to_double(value));
  g_object_unref(value);
}

gboolean ask_page(gpointer) {
  kavro::WebWindow* main = probes.app->window(kavro::kMainWindow);
  if (main == nullptr || main->view() == nullptr) return G_SOURCE_CONTINUE;
  // The page refreshes its figures only while it is shown.
  if (!probes.shown) {
    main->show();
    probes.shown = true;
  }
  if (probes.asking_page) return G_SOURCE_CONTINUE;
  probes.asking_page = true;
  webkit_web_view_evaluate_javascript(main->view(), kPageProbe, -1, nullptr, nullptr, nullptr, page_answered,
                                      nullptr);
  return G_SOURCE_CONTINUE;
}

gboolean report(gpointer) {
  std::printf("bench-probe loop_gap_ms=%.1f page_gap_ms=%.1f\n", probes.loop_worst, probes.page_worst);
  std::fflush(stdout);
  probes.loop_worst = 0;
  probes.page_worst = 0;
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  auto options = kavro::default_run_options(KAVRO_BENCH_SERVICE_URL, std::string(kavro::testing::test_authority()));
  options.setup = [setup = std::move(options.setup)](kavro::App& app, std::uint64_t generation) -> kavro::Status {
    auto status = setup(app, generation);
    if (!status) return status;
    probes.app = &app;
    probes.last_tick = Clock::now();
    g_timeout_add(kTickMs, loop_tick, nullptr);
    g_timeout_add(250, ask_page, nullptr);
    g_timeout_add(1000, report, nullptr);
    return status;
  };
  kavro::run_app_with(std::move(options));
}
