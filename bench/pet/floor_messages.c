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
 * mascot's figure animating in its idle pose, drawn in software as the
 * client draws it: what an awake mascot costs at the least.  The program
 * first says its X window ("window ID") so that its frames can be counted.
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
