/* The floor for one page-to-native command: the least a WebKitGTK program
 * does to answer the mascot page's cursor question the way the client
 * does.  A transparent window shows a page that asks through a message
 * handler with replies; the native side reads the message as JSON, reads
 * the pointer and the window's place on the screen and answers with a
 * JSON text the page parses.  The page waits a moment after loading, then
 * asks COUNT times, one after the other, and says when it starts and ends
 * ("start", "end" on standard output).  After "end" it keeps running, its
 * web process with it, until it is ended: the caller reads the processes'
 * CPU time first.
 *
 * With --ticks, the page instead runs the mascot page's mouse tick for
 * SECONDS: it asks pet_cursor, sends pet_set_interactive without waiting
 * for the answer, and asks again 60 ms after the answer came; at the end
 * it says how many ticks it made ("ticks N").  That is what a page that
 * only watches the mouse costs at the least.
 *
 * With --draw, the page runs the same mouse tick while it shows the
 * mascot's figure animating in its idle pose, drawn in software and clean,
 * as the client must draw it: what an awake mascot costs at the least.
 * The web view's own software drawing of a see-through page keeps old
 * pixels wherever the page turns transparent (its store of the page takes
 * each update over what it held: arms drawn as the union of their swing),
 * so the window shows snapshots of the page instead, each taken with a
 * transparent background and drawn in place of what the window held: the
 * areas the page repaints, one snapshot at a time, and each such area once
 * more after 200 ms without repaints there (the snapshot taken right after
 * a repaint can still hold the area as it was a moment before).  The
 * program first says its X window ("window ID") so that its frames can be
 * counted.
 *
 *   floor_messages COUNT
 *   floor_messages --ticks SECONDS
 *   floor_messages --draw SECONDS SCRIPT UNIT
 *     SCRIPT the mascot library, UNIT its unit in pixels
 */
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static GtkWidget *window;

#define SCRIPT \
    "const channel = window.webkit.messageHandlers.kavro;" \
    "function ask(message) { return channel.postMessage(message).then(t => { const a = JSON.parse(t);" \
    "  if (a.ok) return a.value; throw a.error; }); }" \
    "async function run(count) {" \
    "  await ask({ builtin: 'say', args: 'start' });" \
    "  for (let i = 0; i < count; i++) await ask({ command: 'pet_cursor', args: null });" \
    "  await ask({ builtin: 'say', args: 'end' });" \
    "}" \
    "let ticks = 0, until = 0;" \
    "function tick() {" \
    "  ask({ command: 'pet_cursor', args: null }).then(() => {" \
    "    channel.postMessage({ command: 'pet_set_interactive', args: { on: false, rect: null } });" \
    "    ticks++;" \
    "    if (performance.now() < until) { setTimeout(tick, 60); return; }" \
    "    ask({ builtin: 'say', args: 'ticks ' + ticks }).then(() => ask({ builtin: 'say', args: 'end' }));" \
    "  });" \
    "}" \
    "async function watch(seconds) {" \
    "  await ask({ builtin: 'say', args: 'start' });" \
    "  until = performance.now() + 1000 * seconds;" \
    "  tick();" \
    "}" \
    "window.addEventListener('load', () => setTimeout(() => %s(%d), 2000));"

static const char *PAGE =
    "<!doctype html><html><body style='background:transparent'><script>" SCRIPT "</script></body></html>";

// With --draw, the page also shows the mascot's figure standing in its
// idle pose, as large as the client draws it (the library's unit in
// pixels), and nothing else.
static const char *DRAW_PAGE =
    "<!doctype html><html><head><style>html,body{margin:0;background:transparent}</style></head><body>"
    "<div class='km km-p-idle' style='--km-u:%spx;left:150px;top:150px'><div class='km-body' id='body'></div></div>"
    "<script src='%s'></script><script>"
    "document.getElementById('body').innerHTML = window.KavroMascot.svg('x');" SCRIPT "</script></body></html>";

// --draw: the page as the window shows it.
static WebKitWebView *page_view;
static cairo_surface_t *shown;                 // the latest snapshot
static cairo_region_t *pending;                // repainted since the last snapshot was asked for
static cairo_region_t *requested;              // repainted before the one under way
static cairo_region_t *changed;                // repainted in this round of 200 ms
static cairo_region_t *changed_before;         // repainted in the round before
static gboolean in_flight, redrawing;
static guint settle_timer;

static void request_snapshot(void);

static gboolean on_settle(gpointer data) {
  (void)data;
  // Repainted in the round before and not since: quiet now, taken once more.
  cairo_region_subtract(changed_before, changed);
  cairo_region_union(pending, changed_before);
  cairo_region_t *swap = changed_before;
  changed_before = changed;
  changed = swap;
  cairo_region_subtract(changed, changed);
  request_snapshot();
  if (!cairo_region_is_empty(changed_before)) return G_SOURCE_CONTINUE;
  settle_timer = 0;
  return G_SOURCE_REMOVE;
}

static void on_snapshot(GObject *view, GAsyncResult *result, gpointer data) {
  (void)data;
  cairo_surface_t *snapshot = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, NULL);
  in_flight = FALSE;
  if (snapshot != NULL) {
    if (shown != NULL) cairo_surface_destroy(shown);
    shown = snapshot;
    // In the view's device pixels; drawn in its logical ones.
    const double scale = gtk_widget_get_scale_factor(GTK_WIDGET(view));
    cairo_surface_set_device_scale(shown, scale, scale);
    redrawing = TRUE;
    gtk_widget_queue_draw_region(window, requested);
    redrawing = FALSE;
  } else {
    cairo_region_union(pending, requested);  // asked again
  }
  cairo_region_subtract(requested, requested);
  request_snapshot();
}

static void request_snapshot(void) {
  if (in_flight || cairo_region_is_empty(pending)) return;
  cairo_region_union(requested, pending);
  cairo_region_subtract(pending, pending);
  in_flight = TRUE;
  webkit_web_view_get_snapshot(page_view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                               WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND, NULL, on_snapshot, NULL);
}

// Every area invalidated in the window or in the view, the page's repaints
// among them, but not the window's own redraws of a snapshot.
static void on_invalidate(GdkWindow *gdk_window, cairo_region_t *region) {
  (void)gdk_window;
  if (redrawing) return;
  cairo_region_union(pending, region);
  cairo_region_union(changed, region);
  if (settle_timer == 0) settle_timer = g_timeout_add(200, on_settle, NULL);
  request_snapshot();
}

static void on_realize(GtkWidget *widget, gpointer data) {
  (void)data;
  gdk_window_set_invalidate_handler(gtk_widget_get_window(widget), on_invalidate);
}

static gboolean on_draw(GtkWidget *widget, cairo_t *cr, gpointer data) {
  (void)widget;
  (void)data;
  if (shown == NULL) return TRUE;  // nothing yet: the view's own drawing would leave its trail
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);  // replaces what the window held, transparent pixels too
  cairo_set_source_surface(cr, shown, 0, 0);
  cairo_paint(cr);
  cairo_restore(cr);
  return TRUE;  // the view's own copy is not drawn
}

static gboolean on_end(gpointer data) {
  (void)data;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static gboolean on_message(WebKitUserContentManager *ucm, JSCValue *value, WebKitScriptMessageReply *reply,
                           gpointer data) {
  (void)ucm;
  (void)data;
  gchar *json = jsc_value_to_json(value, 0);
  char answer[128];
  if (json != NULL && strstr(json, "\"pet_set_interactive\"") != NULL) {
    snprintf(answer, sizeof answer, "{\"ok\":true,\"value\":null}");
  } else if (json != NULL && strstr(json, "\"builtin\"") != NULL) {
    JSCValue *what = jsc_value_object_get_property(value, "args");
    gchar *text = jsc_value_to_string(what);
    printf("%s\n", text);
    fflush(stdout);
    g_free(text);
    g_object_unref(what);
    snprintf(answer, sizeof answer, "{\"ok\":true,\"value\":null}");
  } else {
    GdkWindow *gdk_window = gtk_widget_get_window(window);
    GdkDevice *pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    double px = 0, py = 0;
    gdk_device_get_position_double(pointer, NULL, &px, &py);
    int wx = 0, wy = 0;
    gdk_window_get_origin(gdk_window, &wx, &wy);
    snprintf(answer, sizeof answer, "{\"ok\":true,\"value\":[%g,%g]}", px - wx, py - wy);
  }
  g_free(json);
  JSCValue *reply_value = jsc_value_new_string(jsc_value_get_context(value), answer);
  webkit_script_message_reply_return_value(reply, reply_value);
  g_object_unref(reply_value);
  return TRUE;
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  const gboolean ticks = argc == 3 && strcmp(argv[1], "--ticks") == 0;
  const gboolean draw = argc == 5 && strcmp(argv[1], "--draw") == 0;
  if (argc != 2 && !ticks && !draw) return 2;
  const int count = atoi(argv[draw ? 2 : argc - 1]);
  window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
  GdkVisual *visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window));
  if (visual != NULL) gtk_widget_set_visual(window, visual);
  gtk_widget_set_app_paintable(window, TRUE);
  WebKitUserContentManager *ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "kavro", NULL);
  g_signal_connect(ucm, "script-message-with-reply-received::kavro", G_CALLBACK(on_message), NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, NULL));
  GdkRGBA clear = {0, 0, 0, 0};
  webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
  gtk_container_add(GTK_CONTAINER(window), view);
  if (draw) {
    // The client's see-through mascot page is drawn without OpenGL too:
    // composited, the same figure costs several times as much here.
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    page_view = WEBKIT_WEB_VIEW(view);
    pending = cairo_region_create();
    requested = cairo_region_create();
    changed = cairo_region_create();
    changed_before = cairo_region_create();
    g_signal_connect(window, "realize", G_CALLBACK(on_realize), NULL);
    g_signal_connect(window, "draw", G_CALLBACK(on_draw), NULL);
    gchar *script = g_filename_to_uri(argv[3], NULL, NULL);  // an absolute path only
    if (script == NULL) return 2;
    char unit[G_ASCII_DTOSTR_BUF_SIZE];
    g_ascii_dtostr(unit, sizeof unit, g_ascii_strtod(argv[4], NULL));
    gchar *page = g_strdup_printf(DRAW_PAGE, unit, script, "watch", count);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "file:///");
    g_free(page);
    g_free(script);
  } else {
    gchar *page = g_strdup_printf(PAGE, ticks ? "watch" : "run", count);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "http://localhost/");
    g_free(page);
  }
  gtk_widget_show_all(window);
  if (draw) {
    printf("window %lu\n", (unsigned long)gdk_x11_window_get_xid(gtk_widget_get_window(window)));
    fflush(stdout);
  }
  g_timeout_add_seconds(600, on_end, NULL);
  gtk_main();
  return 0;
}
