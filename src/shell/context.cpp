/*
 * Runs make_context on a separate thread with a kContextStack-byte stack and waits for it;
 * make_context checks that the embedded index page is present and decompresses, then derives the
 * security policy from the embedded script hashes.
 */
#include "shell/context.h"

#include <pthread.h>

#include <cstring>
#include <optional>

namespace shell {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

util::Result<AppContext> make_context() {
  AppContext context;
  const EmbeddedFile* index = context.assets.find(kIndexPath);
  if (!index || !decompress(*index))
    return util::error(util::ErrorKind::Failed, "в программе нет страницы лаунчера");
  context.policy = content_security_policy(embedded_script_hashes());
  return context;
}

}  // namespace

util::Result<AppContext> build_context() {
  struct Job {
    std::optional<util::Result<AppContext>> result;
  } job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attr,
      [](void* data) -> void* {
        static_cast<Job*>(data)->result.emplace(make_context());
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  // pthread_create returns its error number instead of setting errno, so that number is what
  // strerror turns into text.
  if (started != 0) return util::error(util::ErrorKind::Failed, std::strerror(started));
  pthread_join(thread, nullptr);
  return std::move(*job.result);
}

}  // namespace shell
