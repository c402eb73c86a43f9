// The saved session against a Secret Service that keeps its calls waiting: a keyring started
// without a password, whose prompt nobody answers, a service that never comes and one whose
// prompts never complete; and a keyring locked after the sign-in, whose prompt (gcr's, on the
// test's display) the test answers as the player would, or leaves to its limit, to the close or
// to the keyring's death. The store runs in a program of its own (secret_store_probe) on the
// test's private bus.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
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
    if (!child_) return;
    if (hung_) child_->kill();  // a call nothing ended would keep it for good
    child_->wait();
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
    if (hung_) return std::nullopt;  // a call still waits: nothing more comes
    std::string text;
    for (;;) {
      pollfd p{out_.get(), POLLIN, 0};
      if (::poll(&p, 1, 120000) != 1) {
        hung_ = true;
        return std::nullopt;
      }
      char c;
      if (::read(out_.get(), &c, 1) != 1) return std::nullopt;
      if (c == '\n') return text;
      text += c;
    }
  }

  std::shared_ptr<util::Child> child_;
  util::UniqueFd in_, out_;
  bool hung_ = false;  // an answer did not come
};

using Lines = std::vector<std::string>;

// The note of a save that did not happen, for `why`.
std::string not_saved(const std::string& why) {
  return "note Вход не сохранён в хранилище паролей (" + why +
         "): он действует до закрытия лаунчера, после перезапуска войдите снова";
}

// Waits until `state()` holds; false when it did not for two minutes (a hang guard).
template <class State>
bool comes(State state) {
  const auto end = std::chrono::steady_clock::now() + 120s;
  while (!state()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// The output of a short program, run to its end.
std::string output_of(const std::vector<std::string>& argv) {
  util::SpawnOptions o;
  o.argv = argv;
  o.out = util::Stdio::Pipe;
  auto child = util::Child::spawn(o);
  if (!child) return {};
  util::UniqueFd out = (*child)->take_stdout();
  std::string text;
  char buffer[256];
  for (ssize_t n; (n = ::read(out.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, size_t(n));
  (*child)->wait();
  return text;
}

constexpr const char* kXdotool = "/usr/bin/xdotool";

// The unlock prompt of gcr's prompter shown now at the test session's display, or "".
std::string shown_prompt() {
  const std::string ids =
      output_of({kXdotool, "search", "--onlyvisible", "--class", "gcr-prompter"});
  return ids.substr(0, ids.find('\n'));
}

// Waits until a prompt is shown (`shown`) or none is; false when that did not come.
bool wait_for_prompt(bool shown) {
  return comes([shown] { return shown_prompt().empty() != shown; });
}

// The player at the test session's display: answers each unlock prompt of gcr's prompter that
// shows there, with the keyring's password or by dismissing it, until it goes.
class Player {
 public:
  enum class Answer { Password, Dismiss };

  explicit Player(Answer answer)
      : watch_([this, answer](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const std::string shown = shown_prompt();
            if (shown.empty()) {
              std::this_thread::sleep_for(100ms);
              continue;
            }
            const std::string key = answer == Answer::Password ? "Return" : "Escape";
            if (answer == Answer::Password)
              (void)util::run_quiet({kXdotool, "windowfocus", "--sync", shown, "type", "--delay", "20", SecretBus::kPassword});
            ++answered_;  // before the key that ends the prompt, and with it the call that waits
            (void)util::run_quiet({kXdotool, "windowfocus", "--sync", shown, "key", key});
            // Answered once, unless it is still there a while later (keys typed before it took
            // them ask again, in the same window).
            for (int i = 0; i < 50 && !stop.stop_requested() && shown_prompt() == shown; ++i)
              std::this_thread::sleep_for(100ms);
          }
        }) {}

  // How often a prompt was answered so far.
  int answered() const { return answered_; }

 private:
  std::atomic<int> answered_{0};
  std::jthread watch_;  // last: stopped and joined first
};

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
  ASSERT_TRUE(comes([&] { return bus->stand_in_asked(); }))
      << "the keyring never asked for its prompter";
  probe.send("close");
  EXPECT_EQ(probe.answers("save"), (Lines{not_saved("Отменено"), "save done"}));
  EXPECT_EQ(probe.ask("read"), Lines{"read done none"});  // after the close no call waits
  EXPECT_TRUE(bus->keyring_alive());  // the dismissed prompt left the keyring running
}

constexpr const char* kServiceGone =
    "Хранилище паролей недоступно: его служба завершилась посреди вызова";

TEST(LockedKeyring, ASaveEndsWhenTheKeyringIsKilledWhileItWaitsForThePrompt) {
  auto bus = start_bus(SecretBus::Kind::LockedKeyring);
  ASSERT_TRUE(bus);
  Probe probe(*bus, 10min, 10min);  // only the keyring's end can end the wait
  probe.send("save refresh_token=a");
  ASSERT_TRUE(comes([&] { return bus->stand_in_asked(); }))
      << "the keyring never asked for its prompter";
  bus->kill_keyring();
  EXPECT_EQ(probe.answers("save"), (Lines{not_saved(kServiceGone), "save done"}));
  EXPECT_EQ(probe.ask("read"), Lines{"read done none"});  // and the next call does not wait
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

// Signed out while the keyring is locked (a sign-out made offline never reaches the account
// service): the delete asks to unlock it. With the password the session is gone, so the next
// start that unlocks the keyring finds nothing to sign the player in with; with the prompt
// dismissed the sign-out ends at once, says that the session stays in the locked keyring, and
// it does.
TEST(LockedKeyring, ASignOutUnlocksTheKeyringToDeleteTheSession) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the keyring's prompt";
  const struct {
    const char* what;
    Player::Answer answer;
    const char* removed;     // the sign-out's outcome
    const char* read_after;  // the next start's read, the keyring unlocked for it
  } cases[] = {
      {"unlocked", Player::Answer::Password, "remove done", "read done none"},
      {"dismissed", Player::Answer::Dismiss, "remove done kept", "read done refresh_token=a"},
  };
  for (const auto& c : cases) {
    auto bus = start_bus(SecretBus::Kind::PasswordKeyring);
    ASSERT_TRUE(bus);
    Probe probe(*bus, 5s, 60s);
    ASSERT_EQ(probe.ask("save refresh_token=a"), Lines{"save done"});
    ASSERT_TRUE(bus->lock());
    {
      Player player(c.answer);
      EXPECT_EQ(probe.ask("remove"), (Lines{"remove asks to unlock", c.removed})) << c.what;
      EXPECT_GE(player.answered(), 1) << c.what << ": the sign-out never asked to unlock the keyring";
    }
    EXPECT_TRUE(bus->keyring_alive()) << c.what;
    Player player(Player::Answer::Password);
    EXPECT_EQ(probe.ask("read"), Lines{c.read_after}) << c.what;
  }
}

// Each call that raises the unlock prompt of a keyring locked after the sign-in, and its
// answer when the prompt's wait is cut short for `why` (the sentence of a save's note).
struct PromptingCall {
  const char* command;
  Lines (*answer)(const std::string& why);
};
const PromptingCall kPromptingCalls[] = {
    {"read", [](const std::string&) { return Lines{"read done none"}; }},
    {"remove", [](const std::string&) { return Lines{"remove asks to unlock", "remove done kept"}; }},
    {"save refresh_token=b",
     [](const std::string& why) {
       return Lines{not_saved(why), "save done"};
     }},
};

std::string verb(const std::string& command) {
  return command.substr(0, command.find(' '));
}

// Saves the session "refresh_token=a" while the keyring is open and locks the keyring then,
// once no prompt of an earlier case is left on the display; false when that failed.
bool sign_in_then_lock(Probe& probe, const SecretBus& bus) {
  if (!wait_for_prompt(false)) {
    ADD_FAILURE() << "an earlier prompt stayed on the display";
    return false;
  }
  if (probe.ask("save refresh_token=a") != Lines{"save done"}) {
    ADD_FAILURE() << "the sign-in's save failed";
    return false;
  }
  auto locked = bus.lock();
  if (!locked) ADD_FAILURE() << locked.error();
  return bool(locked);
}

// What the next start reads, the keyring started again on its files and unlocked.
Lines next_start_reads(SecretBus& bus) {
  if (auto up = bus.restart_keyring(); !up) return {up.error()};
  Probe probe(bus, 60s, 60s);
  return probe.ask("read");
}

// The prompt's limit cuts each call short, whether the prompt is on the display by then or
// still on its way: gnome-keyring dismisses it (and may end with it, which it does for a prompt
// that gcr shows), and the session stays as it was.
TEST(LockedKeyring, ACallWhosePromptNobodyAnswersEndsAtThePromptLimit) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the keyring's prompt";
  for (const auto& c : kPromptingCalls) {
    auto bus = start_bus(SecretBus::Kind::PasswordKeyring);
    ASSERT_TRUE(bus);
    {
      Probe probe(*bus, 60s, 3s);
      ASSERT_TRUE(sign_in_then_lock(probe, *bus)) << c.command;
      EXPECT_EQ(probe.ask(c.command),
                c.answer("Хранилище паролей не открыто: за 3 с пароль от него не введён"))
          << c.command;
    }
    EXPECT_EQ(next_start_reads(*bus), Lines{"read done refresh_token=a"}) << c.command;
  }
}

// While gcr's prompt is on the display, the launcher closes, or gnome-keyring dies (killed):
// the call ends either way, the session stays as it was, and the next call (of the same
// launcher when it did not close) reads it from the keyring started again.
TEST(LockedKeyring, ACallWhosePromptIsShownEndsWhenTheLauncherClosesOrTheKeyringDies) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the keyring's prompt";
  const struct {
    const char* what;
    bool closes;  // else the keyring is killed
    const char* why;
  } endings[] = {
      {"closed", true, "Отменено"},
      {"killed", false, kServiceGone},
  };
  for (const auto& e : endings) {
    for (const auto& c : kPromptingCalls) {
      const std::string row = std::string(e.what) + ", " + c.command;
      auto bus = start_bus(SecretBus::Kind::PasswordKeyring);
      ASSERT_TRUE(bus);
      Probe probe(*bus, 60s, 10min);  // only the ending can end the wait
      ASSERT_TRUE(sign_in_then_lock(probe, *bus)) << row;
      probe.send(c.command);
      ASSERT_TRUE(wait_for_prompt(true)) << row << ": no prompt came";
      if (e.closes) {
        probe.send("close");
      } else {
        bus->kill_keyring();
      }
      EXPECT_EQ(probe.answers(verb(c.command)), c.answer(e.why)) << row;
      ASSERT_TRUE(bus->restart_keyring()) << row;
      std::optional<Probe> next_start;  // a closed launcher makes no more calls
      if (e.closes) next_start.emplace(*bus, 60s, 60s);
      EXPECT_EQ((next_start ? *next_start : probe).ask("read"), Lines{"read done refresh_token=a"})
          << row;
    }
  }
}

// A Secret Service that never completes a prompt, not even one that a call dismissed at its
// limit: the call is given up a little later, with the limit's sentence.
TEST(StuckSecretService, ACallWhosePromptNeverCompletesIsGivenUpAfterItsLimit) {
  for (const auto& c : kPromptingCalls) {
    auto bus = start_bus(SecretBus::Kind::StuckPrompt);
    ASSERT_TRUE(bus);
    Probe probe(*bus, 60s, 2s);
    EXPECT_EQ(probe.ask(c.command),
              c.answer("Хранилище паролей не открыто: за 2 с пароль от него не введён"))
        << c.command;
    if (!bus->stand_in_asked()) continue;  // the limit came before the prompt did
    EXPECT_TRUE(comes([&] { return bus->prompt_dismissed(); }))
        << c.command << ": the prompt shown was not dismissed";
    EXPECT_TRUE(bus->keyring_alive()) << c.command;
  }
}
