#include "shell/app.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "lib/app.h"
#include "lib/env.h"
#include "lib/router.h"
#include "lib/startup.h"
#include "lib/test_overrides.h"
#include "shell/automation.h"
#include "shell/bridge.h"
#include "shell/context.h"
#include "shell/dispatcher.h"
#include "shell/gobject.h"
#include "shell/gtk_shell.h"
#include "shell/message.h"
#include "shell/page_recovery.h"
#include "shell/allocator.h"
#include "shell/painting.h"
#include "shell/window.h"
#include "util/append_line.h"
#include "util/digest.h"
#include "util/number_text.h"

namespace shell {

namespace {

constexpr const char* kAppId = "ru.cubrel.launcher";
constexpr const char* kWindowIcon = "/logo-mark.png";
constexpr int kIconSize = 32;

constexpr const char* kStartFailed = "Cubrel не запустился";
constexpr const char* kPageGone = "Cubrel: страница лаунчера перестала отвечать";
constexpr const char* kPageGoneText =
    "Страница лаунчера несколько раз подряд закрылась с ошибкой. Лаунчер завершит работу; запустите его снова.";

// Started from the desktop's menu there is no terminal: where there is a display, the reason
// is shown too.
Message start_failure(const std::string& reason) {
  std::cerr << kStartFailed << ": " << reason << std::endl;
  return {kStartFailed, reason};
}

[[noreturn]] void fail(const std::string& reason, int status = 1) {
  Message message = start_failure(reason);
  if (gdk_display_get_default()) run_message(message);
  std::exit(status);
}

std::chrono::milliseconds failsafe_delay() {
#ifdef CUBREL_TESTING
  if (auto ms = lib::test_override("FAILSAFE_MS"))
    if (auto value = util::parse_integer<std::int64_t>(*ms)) return std::chrono::milliseconds(*value);
#endif
  return std::chrono::seconds(4);
}

void set_window_icon(GtkWindow* window, const AssetTable& assets) {
  const EmbeddedFile* file = assets.find(kWindowIcon);
  std::optional<std::string> png = file ? decompress(*file) : std::nullopt;
  if (!png) return;
  auto loader = adopt(gdk_pixbuf_loader_new());
  gdk_pixbuf_loader_set_size(loader.get(), kIconSize, kIconSize);
  const bool read = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                            png->size(), nullptr);
  if (gdk_pixbuf_loader_close(loader.get(), nullptr) && read)
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_icon(window, icon);
}

// What the running launcher holds; lives until the process ends.
struct Launcher {
  Launcher(GtkApplication* app, AppContext ctx) : gtk(app), context(std::move(ctx)) {}
  GtkApplication* gtk;
  AppContext context;
  Dispatcher dispatcher;
  GRef<WebKitWebContext> web;
  std::unique_ptr<GtkShell> shell;
  std::unique_ptr<lib::App> app;
  std::unique_ptr<lib::Router> router;
  std::unique_ptr<Bridge> bridge;
  std::unique_ptr<Window> window;
  PageRecovery recovery;
  GtkWindow* message = nullptr;  // a message box in the window's place, until it is closed
  bool automation = false;
  int status = 0;
};

// A message box in place of the window, which the page cannot use: the window is withdrawn
// for good, and a second start raises the message.
void stand_in(Launcher& l, const Message& message, std::function<void()> closed) {
  l.window->withdraw();
  l.message = show_message(nullptr, message, [&l, closed = std::move(closed)] {
    l.message = nullptr;
    closed();
  });
}

// The page's web process is gone: the page loads again, or after a few losses in a row the
// launcher says so and quits as a close of the window does.
void page_lost(Launcher& l) {
  if (l.recovery.lost(PageRecovery::Clock::now()) == PageRecovery::Step::Reload) {
    std::cerr << "Cubrel: страница лаунчера закрылась с ошибкой, загружаем её снова" << std::endl;
    l.bridge->page_reloaded();
    l.window->load(l.context.window.url);
    return;
  }
  std::cerr << kPageGone << std::endl;
  // The window shows nothing now: only the message stays, also when the start's fail-safe
  // comes after it.
  stand_in(l, {kPageGone, kPageGoneText}, [&l] { l.window->run(util::WindowOp::Close); });
}

// The first activation builds the window; every later one is a second start of the program.
void on_activate(GApplication*, gpointer data) {
  Launcher& l = *static_cast<Launcher*>(data);
  if (l.message) {
    raise_message(l.message);
    return;
  }
  if (l.window) {
    lib::on_second_instance(*l.shell);
    return;
  }
  l.window = std::make_unique<Window>(l.gtk, l.context.window,
                                      WebViewSetup{l.web.get(), l.bridge->content(), l.automation});
  set_window_icon(l.window->gtk_window(), l.context.assets);
  l.bridge->attach(*l.window, *l.shell);
  l.shell->attach(*l.bridge, *l.window);
  if (util::Status ready = lib::setup_app(*l.app, failsafe_delay()); !ready) {
    l.status = 1;
    stand_in(l, start_failure(ready.error()), [&l] { g_application_quit(G_APPLICATION(l.gtk)); });
    return;
  }
  l.window->watch_page([&l] { l.recovery.loaded(PageRecovery::Clock::now()); }, [&l] { page_lost(l); });
  l.window->load(l.context.window.url);
}

}  // namespace

void run() {
  choose_page_painting();  // before any thread or WebKit
  limit_malloc_arenas();
  util::start_openssl();
  // The window's class on X11 is the application id, which the desktop entry names as its
  // StartupWMClass (the program's name would make it "cubrel", "Cubrel"); GTK's start-up
  // sets the class from the name, so the class is set after it.
  g_set_prgname(kAppId);
  // The single-instance facility first: a second start only hands over to the running one.
  if (!gtk_init_check(nullptr, nullptr)) fail("нет доступа к дисплею");
  gdk_set_program_class(kAppId);
  GtkApplication* gtk = gtk_application_new(kAppId, G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk), nullptr, &error)) {
    const std::string reason = error ? error->message : "регистрация приложения не удалась";
    g_clear_error(&error);
    fail(reason);
  }
  if (g_application_get_is_remote(G_APPLICATION(gtk))) {
    const int status = g_application_run(G_APPLICATION(gtk), 0, nullptr);
    std::exit(status);
  }

  util::Result<AppContext> context = build_context();
  if (!context) fail(context.error(), 101);

  auto env = lib::Env::from_process();
  if (!env) fail(env.error(), 101);

  Launcher l(gtk, std::move(*context));
  l.shell = std::make_unique<GtkShell>(l.dispatcher);
  l.app = std::make_unique<lib::App>(*l.shell, std::move(env).value());
  l.router = std::make_unique<lib::Router>(*l.app);
  l.bridge = std::make_unique<Bridge>(*l.router, l.dispatcher, l.app->tasks,
                                      [log = l.app->env().launcher_log()](const std::string& line) {
                                        util::append_line(log, line);
                                      });

  // The page keeps no storage: an ephemeral web context serving only the embedded files.
  l.web = adopt(webkit_web_context_new_ephemeral());
  webkit_web_context_set_cache_model(l.web.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  serve_assets(l.web.get(), l.context.assets, l.context.policy);
#ifdef CUBREL_TESTING
  l.automation = automation_requested();
  if (l.automation)
    allow_automation(l.web.get(), [&l]() -> WebKitWebView* { return l.window ? l.window->web_view() : nullptr; });
#endif

  g_signal_connect(gtk, "activate", G_CALLBACK(on_activate), &l);
  const int status = g_application_run(G_APPLICATION(gtk), 0, nullptr);

  lib::on_exit(*l.app);
  l.dispatcher.close();
  l.router.reset();
  l.app.reset();  // cancels the running task, waits for commands and joins every task
  std::exit(l.status != 0 ? l.status : status);
}

}  // namespace shell
