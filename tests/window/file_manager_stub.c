/* Plays the desktop's file manager on the session bus for the window tests: owns
 * org.freedesktop.FileManager1 and appends each URI that ShowItems is asked to show to the file
 * named on the command line, one a line.
 *
 *   file_manager_stub LOG
 *
 * Prints "ready" once it owns the name. */
#include <gio/gio.h>
#include <stdio.h>

/* Turns incoming D-Bus calls into lines in a log, through callbacks run by the GLib main loop.
   GLib calls bus_acquired before it asks for the name, so the object is registered by the time
   callers can reach it under that name, and name_acquired then tells the waiting test to go on.
   Each ShowItems call opens, writes and closes the log before it replies, so the lines are in the
   file when the caller gets its answer. */
static const char INTERFACE_XML[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' "
    "direction='in'/></method>"
    "</interface></node>";

static const char* log_path;

static void method_call(GDBusConnection* connection, const char* sender, const char* path,
                        const char* interface, const char* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = NULL;
  const char* startup_id = NULL;
  /* The iterator is allocated here and must be freed below; &s only borrows the text from
     parameters, so the strings must not be freed. */
  g_variant_get(parameters, "(as&s)", &uris, &startup_id);
  FILE* log = fopen(log_path, "a");
  const char* uri = NULL;
  while (g_variant_iter_next(uris, "&s", &uri)) {
    if (log) fprintf(log, "%s\n", uri);
  }
  if (log) fclose(log);
  g_variant_iter_free(uris);
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static void bus_acquired(GDBusConnection* connection, const char* name, gpointer data) {
  (void)name;
  static const GDBusInterfaceVTable vtable = {method_call, NULL, NULL, {0}};
  GDBusInterfaceInfo* interface = data;
  g_dbus_connection_register_object(connection, "/org/freedesktop/FileManager1", interface, &vtable,
                                    NULL, NULL, NULL);
}

static void name_acquired(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  printf("ready\n");
  /* A piped stdout is fully buffered, and the main loop never ends to flush it. */
  fflush(stdout);
}

/* GLib also calls this when it cannot connect to the bus at all. */
static void name_lost(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  fprintf(stderr, "file_manager_stub: could not own %s\n", name);
  exit(1);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: file_manager_stub LOG\n");
    return 2;
  }
  log_path = argv[1];
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(INTERFACE_XML, NULL);
  /* The interface passed as user data belongs to node, which therefore stays allocated for the
     whole run. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                 bus_acquired, name_acquired, name_lost, node->interfaces[0], NULL);
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
