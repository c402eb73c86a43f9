// The page's 37 commands: name, how each runs, the arguments the page sends, and its body.
#include "lib/account_commands.h"
#include "lib/app_update_commands.h"
#include "lib/content_watch_command.h"
#include "lib/open_commands.h"
#include "lib/ping_command.h"
#include "lib/play.h"
#include "lib/profile_commands.h"
#include "lib/router.h"
#include "lib/server_commands.h"
#include "lib/settings.h"
#include "lib/setup.h"
#include "lib/snapshot.h"
#include "lib/update_report_command.h"
#include "lib/worlds.h"

namespace lib {

namespace {
using enum ArgType;
constexpr Kind kSync = Kind::Sync;
constexpr Kind kAsync = Kind::Async;
// Waits on an outside peer (the account service, the manifest, a game server, the update
// channel, the release mirror): runs on the pool for such waits, so stalled peers never
// take the workers that the local commands, `snapshot` first, answer on.
constexpr Kind kRemote = Kind::AsyncRemote;
}  // namespace

const std::vector<Command>& command_table() {
  static const std::vector<Command> table = {
      {"snapshot", kAsync, {}, snapshot},
      {"check_source", kRemote, {}, check_source},
      // `settings` is a record as an object or an array: its body reads and checks it.
      {"save_settings", kAsync, {}, save_settings},
      {"start_setup", kSync, {{"forcePrepare", Bool}, {"client", TextOrNull}}, start_setup},
      {"play", kSync, {{"quick", ObjectOrNull}}, play},
      {"cancel_task", kSync, {}, cancel_task},
      {"stop_game", kSync, {}, stop_game},
      {"list_worlds", kAsync, {}, list_worlds},
      {"get_profile", kAsync, {}, get_profile},
      {"save_profile", kRemote, {{"data", Object}, {"capePreview", TextOrNull}}, save_profile},
      {"save_skin", kRemote, {{"data", Text}, {"model", Text}}, save_skin},
      {"set_skin_model", kRemote, {{"model", Text}}, set_skin_model},
      {"save_cape", kRemote, {{"data", Text}, {"style", TextOrNull}}, save_cape},
      {"clear_profile_file", kRemote, {{"which", Text}}, clear_profile_file},
      {"ping_server", kRemote, {{"address", Text}}, ping_server},
      {"check_updates", kRemote, {}, check_updates},
      {"server_status", kAsync, {}, server_status},
      {"server_config", kAsync, {}, server_config},
      {"server_save_config", kAsync, {{"config", Object}}, server_save_config},
      {"server_start", kAsync, {}, server_start},
      {"server_stop", kAsync, {}, server_stop},
      {"server_command", kAsync, {{"line", Text}}, server_command},
      {"open_folder", kAsync, {{"which", Text}}, open_folder},
      {"open_file", kAsync, {{"path", Text}}, open_file},
      {"open_url", kAsync, {{"url", Text}}, open_url},
      {"reinstall", kAsync, {{"client", Text}}, reinstall},
      {"disk_usage", kAsync, {}, disk_usage},
      {"server_inventory", kAsync, {}, server_inventory},
      {"server_archives", kAsync, {}, server_archives},
      {"server_archive", kAsync, {}, server_archive},
      {"account_restore", kRemote, {}, account_restore},
      {"account_auth", kRemote, {{"action", Text}, {"nickname", Text}, {"password", Text}},
       account_auth},
      {"account_change_nickname", kRemote, {{"nickname", Text}, {"password", Text}},
       account_change_nickname},
      {"account_status", kAsync, {}, account_status},
      {"app_update_install", kRemote, {}, app_update_install},
      {"app_update_check", kRemote, {}, app_update_check},
      {"start_content_watch", kSync, {}, start_content_watch},
  };
  return table;
}

}  // namespace lib
