/* The floor for the client's start and memory: the least a WebKitGTK
 * program can do to show the same two pages in two windows (the second
 * hidden), both views sharing one web process.  Prints "main-loaded" when
 * the first page has finished loading.
 *
 *   floor MAIN_PAGE_URI SECOND_PAGE_URI
 */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

static void on_load(WebKitWebView *view, WebKitLoadEvent event, gpointer data) {
  (void)view;
  (void)data;
  if (event == WEBKIT_LOAD_FINISHED) {
    printf("main-loaded\n");
    fflush(stdout);
  }
}

static WebKitWebView *open_window(const char *uri, int width, int height, gboolean shown, WebKitWebView *related) {
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  GtkWidget *view = related ? webkit_web_view_new_with_related_view(related) : webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
  gtk_widget_show(view);
  if (shown) gtk_widget_show(window);
  return WEBKIT_WEB_VIEW(view);
}

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  gtk_init(&argc, &argv);
  WebKitWebView *main_view = open_window(argv[1], 380, 600, TRUE, NULL);
  g_signal_connect(main_view, "load-changed", G_CALLBACK(on_load), NULL);
  open_window(argv[2], 380, 300, FALSE, main_view);
  gtk_main();
  return 0;
}
