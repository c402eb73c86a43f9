/*
 * Answers the page's update check with the report built from the catalogue's update manifest.
 */
#include "lib/update_report_command.h"

#include "remote/update_report.h"

namespace lib {

CommandResult check_updates(App& app, const Args&) {
  return remote::updates_report(app.env().catalogue().fetch_manifest());
}

}  // namespace lib
