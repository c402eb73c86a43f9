/*
 * In test builds, lets WebDriver drive the program. When started with an inspector server address,
 * a context allows automation, and each session reports the app's name and version. Every new web
 * view a session asks for is the launcher's main view.
 */
#include "shell/automation.h"

#ifdef CUBREL_TESTING

#include <cstdlib>

#include "app_update/semver.h"
#include "util/app_version.h"

namespace shell {

bool automation_requested() {
  // WebKitWebDriver starts the program with the address of its inspector server.
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  // An empty value counts as not requested.
  return server && *server;
}

namespace {

struct Session {
  std::function<WebKitWebView*()> main_view;
};

WebKitWebView* create_web_view(WebKitAutomationSession*, gpointer data) {
  // Returns whatever the callback yields, which may be null before the window exists.
  return static_cast<Session*>(data)->main_view();
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Cubrel");
  // A version that does not parse is reported as a default SemVer.
  const auto version = app_update::parse_semver(util::app_version()).value_or(app_update::SemVer{});
  webkit_application_info_set_version(info, version.major, version.minor, version.patch);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_web_view), data);
}

}  // namespace

void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view) {
  webkit_web_context_set_automation_allowed(context, TRUE);
  // One Session is shared by all sessions on this context; it is deleted when the closure is
  // destroyed.
  g_signal_connect_data(context, "automation-started", G_CALLBACK(automation_started),
                        new Session{std::move(main_view)},
                        [](gpointer data, GClosure*) { delete static_cast<Session*>(data); },
                        GConnectFlags(0));
}

}  // namespace shell

#endif
