// The release mirror's archive brought into the download cache: one GET without a retry,
// streamed through "<cache>.partial" and renamed into place. The caller hashes the result.
// Runs on the task thread.
#pragma once

#include "horizon/install_build.h"
#include "progress/progress.h"
#include "util/result.h"

namespace horizon {

// Reports "install" / "Скачивание Horizon" with the bytes so far (and of the announced
// length with a fraction when the answer gives an exact one). Errors: "<url>: <text>" for
// the request and its status, the system's text for the folder and the files, the cache
// path and the system's text for the rename, "Отменено" (the partial file removed). The
// body, counted as decoded, is capped at the announced length where it is exact and never
// past `max_bytes`: "<url>: размер больше <max> байт: источник назвал <length>" for a longer
// announced length (before a byte is written), "<url>: размер больше <max> байт, а источник
// не назвал размер" or "<url>: размер <n> байт, ждали <length>" for a body that goes on
// (before the piece past the cap is written); the partial file is removed.
util::Status download_mirror_archive(const ArchiveDownload& download, progress::Reporter& reporter);

}  // namespace horizon
