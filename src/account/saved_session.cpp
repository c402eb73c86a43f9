#include "account/saved_session.h"

#include "util/unicode.h"

namespace account {

SavedSession::SavedSession(std::shared_ptr<platform::SecretStore> store)
    : store_(std::move(store)) {}

SavedSession::Ticket SavedSession::save_ticket(std::string cookie) {
  return Ticket{++issued_, std::move(cookie)};
}

SavedSession::Ticket SavedSession::delete_ticket() {
  return Ticket{++issued_, std::nullopt};
}

void SavedSession::run(const Ticket& ticket) {
  std::lock_guard lock(mutex_);
  if (ticket.sequence <= done_) return;
  done_ = ticket.sequence;
  if (!ticket.cookie) {
    store_->remove();
  } else if (ticket.cookie->size() <= kMaxSavedCookie) {
    (void)store_->save(*ticket.cookie);
  }
}

std::optional<std::string> SavedSession::read() {
  std::optional<platform::SecretBytes> bytes = store_->read();
  if (!bytes || bytes->size() > kMaxSavedCookie || !util::is_valid_utf8(bytes->view()))
    return std::nullopt;
  return std::string(bytes->view());
}

}  // namespace account
