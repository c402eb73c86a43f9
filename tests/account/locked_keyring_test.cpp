// The saved session against a Secret Service that keeps its calls waiting: a keyring started
// without a password, whose prompt nobody answers, and a service that never comes. The store
// runs in a program of its own (secret_store_probe) on the test's private bus.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/secret_bus.h"
#include "util/process.h"

namespace {

using namespace std::chrono_literals;
using testkit::SecretBus;

// The probe on `bus`, with its limits, talked to line by line.
class Probe {
 public:
  Probe(const SecretBus& bus, std::chrono::milliseconds call, std::chrono::milliseconds prompt) {
    util::SpawnOptions o;
    o.argv = {CUBREL_SECRET_STORE_PROBE, std::string(64, 'a'), std::to_string(call.count()),
              std::to_string(prompt.count())};
    o.in = util::Stdio::Pipe;
    o.out = util::Stdio::Pipe;
    o.err = util::Stdio::Inherit;
    o.env = bus.environment();
    auto child = util::Child::spawn(o);
    EXPECT_TRUE(child) << child.error();
    if (!child) return;
    child_ = *child;
    in_ = child_->take_stdin();
    out_ = child_->take_stdout();
  }
  ~Probe() {
    in_.reset();  // the probe ends with its input
    if (child_) child_->wait();
  }

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_.get(), text.data(), text.size()), ssize_t(text.size()));
  }

  // The lines of the answer to `verb`, up to its "<verb> done" line; cut short when none
  // comes for two minutes (a call nothing ended).
  std::vector<std::string> answers(const std::string& verb) {
    std::vector<std::string> lines;
    while (auto next = line()) {
      lines.push_back(*next);
      if (next->starts_with(verb + " done")) break;
    }
    return lines;
  }

  std::vector<std::string> ask(const std::string& command) {
    send(command);
    return answers(command.substr(0, command.find(' ')));
  }

 private:
  std::optional<std::string> line() {
    std::string text;
    for (;;) {
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, 120000) != 1) return std::nullopt;
      char c;
      if (::read(out_.get(), &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
  }

  std::shared_ptr<util::Child> child_;
  util::UniqueFd in_, out_;
};

using Lines = std::vector<std::string>;

// The note of a save that did not happen, for `why`.
std::string not_saved(const std::string& why) {
  return "note Вход не сохранён в хранилище паролей (" + why +
         "): он действует до закрытия лаунчера, после перезапуска войдите снова";
}

std::unique_ptr<SecretBus> start_bus(SecretBus::Kind kind) {
  auto bus = SecretBus::start(kind);
  EXPECT_TRUE(bus) << bus.error();
  return bus ? std::move(bus).value() : nullptr;
}

}  // namespace

TEST(LockedKeyring, ASaveNobodyUnlocksForEndsAtThePromptLimitAndIsNoted) {
  auto bus = start_bus(SecretBus::Kind::LockedKeyring);
  ASSERT_TRUE(bus);
  Probe probe(*bus, 5s, 2s);
  EXPECT_EQ(probe.ask("save refresh_token=a"),
            (Lines{not_saved("Хранилище паролей не открыто: за 2 с пароль от него не введён"), "save done"}));
  EXPECT_TRUE(bus->stand_in_asked());  // it waited for the prompt, not for the service
  // Nothing was stored, and reading or removing the item raises no prompt.
  EXPECT_EQ(probe.ask("read"), Lines{"read done none"});
  EXPECT_EQ(probe.ask("remove"), Lines{"remove done"});
  EXPECT_TRUE(bus->keyring_alive());
}

TEST(LockedKeyring, QuittingEndsASaveThatWaitsForThePrompt) {
  auto bus = start_bus(SecretBus::Kind::LockedKeyring);
  ASSERT_TRUE(bus);
  Probe probe(*bus, 10min, 10min);  // only the close can end the wait
  probe.send("save refresh_token=a");
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!bus->stand_in_asked() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(bus->stand_in_asked()) << "the keyring never asked for its prompter";
  probe.send("close");
  EXPECT_EQ(probe.answers("save"), (Lines{not_saved("Отменено"), "save done"}));
  EXPECT_EQ(probe.ask("read"), Lines{"read done none"});  // after the close no call waits
  EXPECT_TRUE(bus->keyring_alive());  // the dismissed prompt left the keyring running
}

TEST(SilentSecretService, EveryCallEndsAtTheCallLimit) {
  auto bus = start_bus(SecretBus::Kind::SilentService);
  ASSERT_TRUE(bus);
  Probe probe(*bus, 1s, 10min);
  EXPECT_EQ(probe.ask("read"), Lines{"read done none"});
  EXPECT_TRUE(bus->stand_in_asked());
  EXPECT_EQ(probe.ask("save refresh_token=a"),
            (Lines{not_saved("Хранилище паролей не ответило за 1 с"), "save done"}));
  EXPECT_EQ(probe.ask("remove"), Lines{"remove done"});
}
