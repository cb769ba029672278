/*
 * Starts a desktop launcher program on an address, and builds a page script that hands some link
 * clicks to an open function named by the caller. open walks the launchers in order, skips each
 * one not found on PATH, and spawns the first found with its prefix arguments and the address,
 * without waiting for it. The script is a template whose OPEN_CALL marker is replaced by the given
 * expression.
 */
#include "platform/desktop/opener.h"

#include <glib.h>

#include "platform/desktop/glib_error.h"

namespace kavro {

std::vector<Launcher> Opener::default_launchers() {
  // gio needs "open" before the address; the others take the address alone.
  return {{"xdg-open", {}}, {"gio", {"open"}}, {"gnome-open", {}}, {"kde-open", {}}};
}

Opener::Opener(std::vector<Launcher> launchers) : launchers_(std::move(launchers)) {}

Status Opener::open(std::string_view address) const {
  for (const auto& launcher : launchers_) {
    // Resolved here to a full path, so the spawn below runs that file directly.
    gchar* path = g_find_program_in_path(launcher.program.c_str());
    if (path == nullptr) continue;
    std::vector<std::string> args{path};
    g_free(path);
    args.insert(args.end(), launcher.prefix.begin(), launcher.prefix.end());
    args.emplace_back(address);
    std::vector<char*> argv;
    // argv points into the strings of args, which must outlive the spawn call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    GError* error = nullptr;
    // Without DO_NOT_REAP_CHILD GLib reaps the launcher when it ends.
    gboolean ok = g_spawn_async(nullptr, argv.data(), nullptr, static_cast<GSpawnFlags>(G_SPAWN_STDIN_FROM_DEV_NULL),
                                nullptr, nullptr, nullptr, &error);
    // A launcher that is found but fails to start ends the search; later launchers are not tried.
    if (!ok) return fail("could not start " + launcher.program + ": " + take_error(error));
    return {};
  }
  return fail("no program to open addresses was found (xdg-open, gio, gnome-open, kde-open)");
}

std::string Opener::link_script(std::string_view open_call) {
  std::string script = R"JS((function () {
  'use strict';
  if (window.top !== window) return;
  document.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0) return;
    var node = event.target;
    while (node && !(node.tagName === 'A' && node.href)) node = node.parentElement;
    if (!node) return;
    var url;
    try { url = new URL(node.href, document.baseURI); } catch (e) { return; }
    if (['http:', 'https:', 'mailto:', 'tel:'].indexOf(url.protocol) < 0) return;
    if (node.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return;
    event.preventDefault();
    try {
      Promise.resolve((OPEN_CALL)(url.href)).catch(function () {});
    } catch (error) {}
  });
})();
)JS";
  const std::string marker = "OPEN_CALL";
  // Only the first OPEN_CALL is replaced; the template holds just one.
  script.replace(script.find(marker), marker.size(), open_call);
  return script;
}

}  // namespace kavro
