// The desktop program on GTK and WebKitGTK: wires the window, the web view, the page's files, the
// script-message bridge and the dialogs to the call queue and the commands. Everything here runs
// on the main thread; the queue's worker reaches the main loop only through `post_to_main_loop`.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/call_queue.h"
#include "shell/commands.h"
#include "shell/gtk_desktop.h"
#include "shell/gtk_dialogs.h"
#include "shell/page_files.h"
#include "shell/resource_folder.h"

namespace ledgerloom::shell {

namespace {

constexpr char APPLICATION_ID[] = "com.local.ledgerloom";
constexpr char PRODUCT_NAME[] = "Ledgerloom";
constexpr char PROGRAM_NAME[] = "ledgerloom";
constexpr int VERSION_MAJOR = 0, VERSION_MINOR = 1, VERSION_MICRO = 0;

// The page is served from the program's own scheme; nothing else may be shown in the window.
constexpr char PAGE_SCHEME[] = "ledgerloom";
constexpr std::string_view PAGE_ORIGIN = "ledgerloom://app";
constexpr char START_PAGE[] = "ledgerloom://app/index.html";

constexpr int INITIAL_WIDTH = 1040, INITIAL_HEIGHT = 720;
constexpr int MINIMUM_WIDTH = 900, MINIMUM_HEIGHT = 640;

constexpr char AUTOMATION_OPTION[] = "--automation";

// The name of the script-message handler that carries the page's calls.
constexpr char BRIDGE_HANDLER[] = "ledgerloom";

// Runs before any script of the page, in its main frame only: `window.ledgerloom.invoke(command,
// args)` posts the call and settles with the shell's reply envelope {ok, value}: resolved with
// `value`, or rejected with it (the error text). A failure of the transport itself also rejects
// with text. Every call carries the bridge's token, which the script keeps out of reach of the
// page's scripts and of any frame inside the page: the message handler itself is there in every
// frame, so the token is how the shell knows a call came through this script.
constexpr std::string_view TOKEN_MARK = "@BRIDGE_TOKEN@";
constexpr char BRIDGE_SCRIPT[] = R"js((() => {
  "use strict";
  const handler = window.webkit.messageHandlers.ledgerloom;
  // Bound now, so that a script that replaces postMessage later never sees a call's token.
  const post = Function.prototype.call.bind(handler.postMessage, handler);
  const token = "@BRIDGE_TOKEN@";
  // The reply comes as JSON text and is parsed here: the view turns a string over at once,
  // where converting a large object would hold the page's thread for seconds.
  const parse = JSON.parse;
  async function invoke(command, args) {
    let text;
    try {
      text = await post({
        command: String(command),
        args: JSON.stringify(args === undefined ? {} : args),
        token,
      });
    } catch (error) {
      throw error instanceof Error ? error.message : String(error);
    }
    let reply = null;
    try {
      if (typeof text === "string") reply = parse(text);
    } catch (error) {
      reply = null;
    }
    if (reply === null || typeof reply !== "object") {
      throw "The reply of the command could not be read.";
    }
    if (reply.ok === true) return reply.value;
    throw reply.value;
  }
  Object.defineProperty(window, "ledgerloom", {
    value: Object.freeze({ invoke }),
    enumerable: true,
  });
})();)js";

// What the window's signal handlers share. Lives in `run` for the life of the application.
struct Shell {
  bool automation = false;
  Platform platform;
  WebKitWebContext* web_context = nullptr;
  WebKitUserContentManager* content_manager = nullptr;
  JSCContext* reply_context = nullptr;  // only makes the replies' strings
  WebKitWebView* web_view = nullptr;    // owned by the window
  GtkWidget* window = nullptr;
  std::unique_ptr<CallQueue> calls;
  std::optional<std::pair<int, int>> drop_point;  // of a file drop whose data is on its way
  std::string bridge_token;  // in every call of the bridge script, and in no other message
  // Messages that did not come through the bridge script are never answered: their replies are
  // held (up to a bound) rather than released, which would answer them.
  std::vector<WebKitScriptMessageReply*> unanswered;
};

constexpr std::size_t MOST_UNANSWERED = 64;

// 128 random bits as hexadecimal digits.
std::string new_bridge_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

// The page hears of a run's progress through this event on its window.
constexpr char PROGRESS_EVENT[] = "ledgerloom:progress";

void print_error(const std::string& line) {
  std::fprintf(stderr, "%s: %s\n", PROGRAM_NAME, line.c_str());
}

// --- Page files ----------------------------------------------------------------------

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers a request under the page's scheme from the built-in table, never from the disk.
void serve_page_file(WebKitURISchemeRequest* request, gpointer) {
  const char* encoded = webkit_uri_scheme_request_get_path(request);
  char* decoded = g_uri_unescape_string(encoded ? encoded : "", nullptr);
  // A path that does not decode (a "%00", a broken escape) names no file: the start page answers.
  const PageFile* file = find_page_file(page_files(), decoded ? decoded : "/index.html");
  g_free(decoded);
  if (!file) {
    finish_with_error(request, "The page is missing from this program.");
    return;
  }
  std::string content;
  try {
    content = page_file_content(*file);
  } catch (const std::exception& e) {
    finish_with_error(request, e.what());
    return;
  }
  GBytes* bytes = g_bytes_new(content.data(), content.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(content.size()));
  std::string content_type(file->mime_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_page_address(std::string_view uri) {
  return uri.starts_with(PAGE_ORIGIN) &&
         (uri.size() == PAGE_ORIGIN.size() || uri[PAGE_ORIGIN.size()] == '/');
}

// The window shows the page and nothing else: no navigation away from it, no new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && is_page_address(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    default:
      return FALSE;
  }
}

// Camera, microphone, location, notifications and the like: the page asks for none of them.
gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// --- Command bridge ------------------------------------------------------------------

void reply_with_transport_error(WebKitScriptMessageReply* reply, const char* message) {
  webkit_script_message_reply_return_error_message(reply, message);
}

// Sends `answer` to the page as the text of the envelope {"ok": ..., "value": ...} that the bridge
// script parses and unpacks: an error travels as a value too, so that even an empty error text
// rejects the call. A string, because the view hands a string over whole and at once.
void send_reply(const Shell& shell, WebKitScriptMessageReply* reply, const CommandReply& answer) {
  std::string envelope =
      std::string("{\"ok\":") + (answer.ok ? "true" : "false") + ",\"value\":" + answer.json + "}";
  GBytes* bytes = g_bytes_new(envelope.data(), envelope.size());
  JSCValue* value = jsc_value_new_string_from_bytes(shell.reply_context, bytes);
  g_bytes_unref(bytes);
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

void dispatch_event(const Shell& shell, const char* name, const std::string& detail) {
  if (!shell.web_view) return;
  const std::string script = std::string("window.dispatchEvent(new CustomEvent(\"") + name +
                             "\", {detail: " + detail + "}));";
  webkit_web_view_evaluate_javascript(shell.web_view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

// Runs `task` on the main loop; called from any thread.
void post_to_main_loop(std::function<void()> task) {
  g_idle_add(
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> posted(static_cast<std::function<void()>*>(data));
        (*posted)();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)));
}

std::string string_property(JSCValue* object, const char* name, bool& ok) {
  JSCValue* property = jsc_value_object_get_property(object, name);
  std::string text;
  if (jsc_value_is_string(property)) {
    // As bytes with their length: a text with a NUL in it must not end there.
    GBytes* bytes = jsc_value_to_string_as_bytes(property);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    text.assign(data ? data : "", size);
    g_bytes_unref(bytes);
  } else {
    ok = false;
  }
  g_object_unref(property);
  return text;
}

// A message of the bridge script: {command: text, args: the argument object as JSON text}.
gboolean receive_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                      gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  bool ok = jsc_value_is_object(message);
  if (!ok || string_property(message, "token", ok) != shell.bridge_token || !ok) {
    if (shell.unanswered.size() < MOST_UNANSWERED) {
      shell.unanswered.push_back(webkit_script_message_reply_ref(reply));
    }
    return TRUE;
  }
  struct {
    std::string command;
    std::string arguments_json;
  } call;
  if (ok) {
    call.command = string_property(message, "command", ok);
    call.arguments_json = string_property(message, "args", ok);
  }
  if (!ok) {
    reply_with_transport_error(reply, "The page sent a message the shell does not understand.");
    return TRUE;
  }
  // The reply travels with the call until it is answered, then lets go of the page's promise.
  std::shared_ptr<WebKitScriptMessageReply> held(webkit_script_message_reply_ref(reply),
                                                 webkit_script_message_reply_unref);
  shell.calls->receive(
      std::move(call.command), std::move(call.arguments_json),
      [&shell, held](const CommandReply& answer) { send_reply(shell, held.get(), answer); });
  return TRUE;
}

// --- Dropped files -------------------------------------------------------------------

// Files dragged onto the window are the shell's to take: the web view would otherwise open a
// dropped file in place of the page. Their paths go to the page with the point of the drop, and the
// page decides which field, if any, they fill. Other drags (text within the page) stay the view's.
constexpr char URI_LIST[] = "text/uri-list";
constexpr char DROP_EVENT[] = "ledgerloom:drop";

bool offers_files(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string(URI_LIST);
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

gboolean drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  return TRUE;
}

void drag_leave(GtkWidget* view, GdkDragContext* context, guint, gpointer) {
  if (offers_files(context)) g_signal_stop_emission_by_name(view, "drag-leave");
}

gboolean drag_drop(GtkWidget* view, GdkDragContext* context, gint x, gint y, guint time,
                   gpointer data) {
  if (!offers_files(context)) return FALSE;
  Shell& shell = *static_cast<Shell*>(data);
  shell.drop_point = {x, y};
  gtk_drag_get_data(view, context, gdk_atom_intern_static_string(URI_LIST), time);
  return TRUE;
}

void drag_data_received(GtkWidget* view, GdkDragContext* context, gint, gint,
                        GtkSelectionData* selection, guint, guint time, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!shell.drop_point) return;  // not a drop the shell took: the view's own
  g_signal_stop_emission_by_name(view, "drag-data-received");
  const auto [x, y] = *shell.drop_point;
  shell.drop_point.reset();
  std::vector<std::filesystem::path> paths;
  if (char** uris = gtk_selection_data_get_uris(selection)) {
    for (char** uri = uris; *uri; ++uri) {
      if (char* path = g_filename_from_uri(*uri, nullptr, nullptr)) {
        paths.emplace_back(path);
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (paths.empty()) return;
  dispatch_event(shell, DROP_EVENT, drop_event_json(x, y, paths));
}

// --- Window --------------------------------------------------------------------------

WebKitWebView* create_web_view(Shell& shell) {
  WebKitSettings* settings = webkit_settings_new();
  // The page is a form: no storage, no developer tools, no file access, no pop-ups.
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  // A form needs no GPU: drawing in software shows it sooner where GL is slow or missing (a
  // virtual machine, a remote desktop) and leaves no room for a driver to blank the window.
  webkit_settings_set_hardware_acceleration_policy(settings,
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", shell.web_context,
                                            "user-content-manager", shell.content_manager,
                                            "settings", settings, "is-controlled-by-automation",
                                            shell.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
  g_signal_connect(view, "drag-motion", G_CALLBACK(drag_motion), &shell);
  g_signal_connect(view, "drag-leave", G_CALLBACK(drag_leave), &shell);
  g_signal_connect(view, "drag-drop", G_CALLBACK(drag_drop), &shell);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(drag_data_received), &shell);
  return WEBKIT_WEB_VIEW(view);
}

// Closing the window during a run ends the run first: the tool is asked to end (and killed if it
// will not), and the window goes once the run is over. Until then it is only hidden.
gboolean close_requested(GtkWidget* window, GdkEvent*, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  if (!shell.calls->close()) return FALSE;
  gtk_widget_hide(window);
  return TRUE;
}

void open_window(GtkApplication* application, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  GtkWidget* window = gtk_application_window_new(application);
  shell.window = window;
  g_signal_connect(window, "delete-event", G_CALLBACK(close_requested), &shell);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer shell_data) {
                     static_cast<Shell*>(shell_data)->window = nullptr;
                   }),
                   &shell);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), FALSE);
  gtk_window_set_title(GTK_WINDOW(window), PRODUCT_NAME);
  gtk_window_set_default_size(GTK_WINDOW(window), INITIAL_WIDTH, INITIAL_HEIGHT);
  GdkGeometry limits{};
  limits.min_width = MINIMUM_WIDTH;
  limits.min_height = MINIMUM_HEIGHT;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);

  shell.web_view = create_web_view(shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(shell.web_view));
  webkit_web_view_load_uri(shell.web_view, START_PAGE);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// --- Automation ----------------------------------------------------------------------

// A WebDriver session drives the one window's web view; it gets no other.
WebKitWebView* web_view_for_automation(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->web_view;
}

void start_automation(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, PROGRAM_NAME);
  webkit_application_info_set_version(info, VERSION_MAJOR, VERSION_MINOR, VERSION_MICRO);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(web_view_for_automation), data);
}

// --- Start-up ------------------------------------------------------------------------

std::string display_name() {
  if (const char* name = gdk_get_display_arg_name()) return name;
  if (const char* name = g_getenv("DISPLAY")) return name;
  if (const char* name = g_getenv("WAYLAND_DISPLAY")) return name;
  return "";
}

// Everything the window needs before it opens, once the window system is up: the page's scheme,
// the bridge, the dialogs. Returns false after printing why when something cannot be set up.
bool build_context(Shell& shell) {
  if (!find_page_file(page_files(), "/index.html")) {
    print_error("failed to create the application context: the page is not built into the program");
    return false;
  }

  // Ephemeral: the page keeps nothing between runs, and the program writes no cache or storage.
  shell.web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_register_uri_scheme(shell.web_context, PAGE_SCHEME, serve_page_file, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(shell.web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, PAGE_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, PAGE_SCHEME);
  if (shell.automation) {
    webkit_web_context_set_automation_allowed(shell.web_context, TRUE);
    g_signal_connect(shell.web_context, "automation-started", G_CALLBACK(start_automation), &shell);
  }

  shell.content_manager = webkit_user_content_manager_new();
  shell.bridge_token = new_bridge_token();
  std::string bridge_script = BRIDGE_SCRIPT;
  bridge_script.replace(bridge_script.find(TOKEN_MARK), TOKEN_MARK.size(), shell.bridge_token);
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(shell.content_manager, bridge);
  webkit_user_script_unref(bridge);
  g_signal_connect(shell.content_manager,
                   (std::string("script-message-with-reply-received::") + BRIDGE_HANDLER).c_str(),
                   G_CALLBACK(receive_call), &shell);
  webkit_user_content_manager_register_script_message_handler_with_reply(shell.content_manager,
                                                                         BRIDGE_HANDLER, nullptr);
  shell.reply_context = jsc_context_new();

  shell.platform.choose_file = run_open_file_dialog;
  shell.platform.choose_output = run_save_workbook_dialog;
  shell.platform.choose_folder = run_folder_dialog;
  shell.platform.choose_text_file = run_save_text_dialog;
  shell.platform.resource_folder = find_resource_folder;
  shell.platform.open_path = open_in_default_program;
  shell.platform.show_in_folder = show_in_file_manager;

  WindowLink link;
  link.post = post_to_main_loop;
  link.send_progress = [&shell](const std::string& detail) {
    dispatch_event(shell, PROGRESS_EVENT, detail);
  };
  link.closed_run_ended = [&shell] {
    if (shell.window) gtk_widget_destroy(shell.window);
  };
  shell.calls = std::make_unique<CallQueue>(shell.platform, std::move(link));
  return true;
}

void release_context(Shell& shell) {
  // The loop may have ended with a run under way (the window went without a close request): the
  // queue ends the tool rather than leave it behind.
  shell.calls.reset();
  for (WebKitScriptMessageReply* reply : shell.unanswered) webkit_script_message_reply_unref(reply);
  shell.unanswered.clear();
  if (shell.reply_context) g_object_unref(shell.reply_context);
  if (shell.content_manager) g_object_unref(shell.content_manager);
  if (shell.web_context) g_object_unref(shell.web_context);
}

}  // namespace

int run(int argc, char** argv) {
  // Answered before the toolkit starts, so that it needs no display.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("%s %s\n", PROGRAM_NAME, LEDGERLOOM_VERSION);
    return 0;
  }
  g_set_prgname(PROGRAM_NAME);
  g_set_application_name(PRODUCT_NAME);
  if (!gtk_init_check(&argc, &argv)) {
    std::string name = display_name();
    print_error("failed to create the application context: " +
                (name.empty() ? std::string("no display to open") : "cannot open display " + name));
    return 101;
  }

  Shell shell;
  // What the toolkit leaves of the command line is the program's own.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], AUTOMATION_OPTION) == 0) {
      shell.automation = true;
    } else {
      print_error(std::string("unknown option ") + argv[i] + "\nusage: " + PROGRAM_NAME + " [" +
                  AUTOMATION_OPTION + "]");
      return 2;
    }
  }
  if (!build_context(shell)) {
    release_context(shell);
    return 101;
  }

  // Not unique: every start opens its own window, as the program keeps no state to share.
  GtkApplication* application = gtk_application_new(APPLICATION_ID, G_APPLICATION_NON_UNIQUE);
  g_signal_connect(application, "activate", G_CALLBACK(open_window), &shell);
  GError* error = nullptr;
  int status = 0;
  if (!g_application_register(G_APPLICATION(application), nullptr, &error)) {
    print_error(std::string("running the application failed: ") + error->message);
    g_error_free(error);
    status = 101;
  } else {
    status = g_application_run(G_APPLICATION(application), 0, nullptr);
  }
  g_object_unref(application);
  release_context(shell);
  return status;
}

}  // namespace ledgerloom::shell
