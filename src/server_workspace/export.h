// The export of the stopped server's folder: one zip archive "cubrel-local-{ns}.zip" in the
// export folder with every regular file of the tree (excluded names left out, folders not
// stored) and the migration record "CUBREL-MIGRATION.json". Each entry is deflated at level
// 6 with the fixed time 1980-01-01 00:00:00 and the mode 0o100644. The archive is written as
// a ".partial" work file, synchronised to the disk and only then renamed; a failed export
// removes it, and the next export removes what one cut short by a kill left.
//
// The archive is written by archive::write_zip (several compressing threads ahead of the
// writer, see archive/zip_writer.h). No link is followed: folders and files are
// opened beneath the root folder's descriptor with O_NOFOLLOW and the opened file must be
// the one the walk saw, so a file swapped for a link after the walk fails the export.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "server_workspace/inventory.h"
#include "server_workspace/names.h"
#include "util/json.h"
#include "util/result.h"

namespace server_workspace {

struct ExportInputs {
  std::filesystem::path server_dir;
  std::filesystem::path exports_dir;
  util::Json config;  // the saved settings, keys sorted
  util::Json engine;  // the selected installed build, keys sorted, or null
  std::chrono::system_clock::time_point now = std::chrono::system_clock::now();
  unsigned jobs = 0;  // compression threads; 0: the processor count, at most 8
  std::stop_token stop;  // a request ends the export with "Отменено"
};

inline constexpr const char* kMigrationInstructions =
    "Stop and back up the destination before importing. Copy prepared resources separately. Native mods must be "
    "rebuilt for Linux. Secrets and control tokens are excluded. This archive is never automatically deployed.";

// The record's text: pretty JSON, every object's keys sorted, no final newline.
std::string migration_record(const util::Json& config, const util::Json& engine, std::string_view created_ns);

// Writes the archive; the answer carries its name, size and SHA-256. Errors: "Папка сервера
// пока не создана", "Слишком глубокая вложенность папок", "Ссылка за пределы стенда не
// включается в архив: {}", "Не удалось проверить архив", or the text of the system or the
// zip writer; "Отменено" on a stop request. A failed export leaves nothing behind. At the top
// of the folder, what takes the record's name (an earlier export's record unpacked there) is
// left out: the archive's own record replaces it. One export at a time.
util::Result<ArchiveInfo> export_server(const ExportInputs& inputs);

}  // namespace server_workspace
