// WebDriver automation of the real program, in test builds only: WebKitWebDriver starts the
// binary with its inspector server in WEBKIT_INSPECTOR_SERVER and drives the main web view. A release build has none of it.
#pragma once

#ifdef CUBREL_TESTING

#include <webkit2/webkit2.h>

#include <functional>

namespace shell {

// Whether this process was started by WebDriver.
bool automation_requested();

// Lets WebDriver start a session on `context`; its browsing context is the main web view.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> main_view);

}  // namespace shell

#endif
