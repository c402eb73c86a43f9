/*
 * Orders saves and deletes of the refresh cookie in the secret store by ticket sequence. The first
 * caller to run becomes the runner and keeps executing whatever ticket waits in next_ until none
 * is left. Later callers only leave their ticket there and return. Reads go straight to the store
 * and answer only bounded UTF-8 text.
 */
#include "account/saved_session.h"

#include "util/unicode.h"

namespace account {

SavedSession::SavedSession(std::shared_ptr<platform::SecretStore> store, std::stop_token closing, Note note)
    : store_(std::move(store)), closing_(std::move(closing)), note_(std::move(note)) {}

SavedSession::Ticket SavedSession::save_ticket(std::string cookie) {
  // issued_ is atomic, so sequences start at 1 and stay unique and rising without the mutex.
  return Ticket{++issued_, std::move(cookie)};
}

SavedSession::Ticket SavedSession::delete_ticket() {
  return Ticket{++issued_, std::nullopt};
}

std::optional<util::Status> SavedSession::run(Ticket ticket, const std::function<void()>& asking) {
  const std::uint64_t own = ticket.sequence;
  std::unique_lock lock(mutex_);
  // A newer ticket overwrites any ticket still waiting in next_; that ticket's caller has already
  // returned nothing.
  if (ticket.sequence <= taken_) return std::nullopt;
  taken_ = ticket.sequence;
  next_ = std::move(ticket);
  if (running_) return std::nullopt;  // the running call takes it up next
  running_ = true;
  std::optional<util::Status> outcome;
  while (next_) {
    const Ticket current = std::move(*next_);
    next_.reset();
    lock.unlock();
    // Only this caller's own ticket gets asking and gives the outcome. Tickets handed over run
    // without asking, and their statuses are discarded.
    const bool mine = current.sequence == own;
    util::Status done = execute(current, mine ? asking : std::function<void()>());
    if (mine) outcome = std::move(done);
    lock.lock();
  }
  running_ = false;
  return outcome;
}

util::Status SavedSession::execute(const Ticket& ticket, const std::function<void()>& asking) {
  if (!ticket.cookie) return store_->remove(closing_, asking);
  // An overlong cookie never reaches the store and returns a default status without a note.
  if (ticket.cookie->size() > kMaxSavedCookie) return {};
  util::Status saved = store_->save(*ticket.cookie, closing_);
  if (!saved && note_)
    note_("Вход не сохранён в хранилище паролей (" + saved.error() +
          "): он действует до закрытия лаунчера, после перезапуска войдите снова");
  return saved;
}

std::optional<std::string> SavedSession::read() {
  std::optional<platform::SecretBytes> bytes = store_->read(closing_);
  if (!bytes || bytes->size() > kMaxSavedCookie || !util::is_valid_utf8(bytes->view()))
    return std::nullopt;
  return std::string(bytes->view());
}

}  // namespace account
