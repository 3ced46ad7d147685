/* A small window that starts a real drag of the files named on its command line, for the window
 * tests: press the mouse on its button, move, release over the target.
 *
 *   drag_source FILE...
 *
 * The window is titled "Drag source" and offers the files as a URI list. */
#include <gtk/gtk.h>

static char** uris;

static void give_uris(GtkWidget* widget, GdkDragContext* context, GtkSelectionData* data,
                      guint info, guint time, gpointer user_data) {
  (void)widget, (void)context, (void)info, (void)time, (void)user_data;
  gtk_selection_data_set_uris(data, uris);
}

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  uris = g_new0(char*, (gsize)argc);
  for (int i = 1; i < argc; ++i) {
    GFile* file = g_file_new_for_path(argv[i]);
    uris[i - 1] = g_file_get_uri(file);
    g_object_unref(file);
  }
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Drag source");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 80);
  GtkWidget* button = gtk_button_new_with_label("Drag me");
  gtk_drag_source_set(button, GDK_BUTTON1_MASK, NULL, 0, GDK_ACTION_COPY);
  gtk_drag_source_add_uri_targets(button);
  g_signal_connect(button, "drag-data-get", G_CALLBACK(give_uris), NULL);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_container_add(GTK_CONTAINER(window), button);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
