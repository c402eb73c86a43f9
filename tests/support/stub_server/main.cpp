// A stand-in for a Horizon build's horizon-client in dedicated-server mode, started by the
// real server start. It reads its port from "server.properties" in its working directory,
// listens on 127.0.0.1 there and answers the game's server-list ping, prints the console
// lines a dedicated server prints and then follows commands on its standard input.
//
// Control: the file named by STUB_SERVER_CONTROL (else "stub-server-control.txt" in the
// working directory), one "key=value" a line, read at start:
//   record=<path>       "cwd=<dir>", then "arg=<argument>" each
//   out=<text>          a line on standard output before loading (repeatable; "\xNN" escapes)
//   err=<text>          the same on standard error
//   load_ms=<ms>        time spent loading before the "Done (" line (default 0)
//   no_done=1           never prints the "Done (" line
//   ignore_stop=1       "stop" is echoed but not obeyed
//   stop_exit=<code>    the exit code after "stop" (default 0)
//   grandchild=<pidfile> leaves a child in its process group that holds the pipes; its pid
//                       goes to the file
//   escapee=<fifo>      leaves a child in a session of its own that holds the pipes and
//                       prints every line written into the named pipe, with the log prefix,
//                       until the pipe's writer closes it
// Commands on standard input (each is echoed first, as a server does):
//   stop                "Stopping the server", then exits with stop_exit (unless ignored)
//   join <name> / leave <name>   the join or leave line of the player
//   chat <name> <text>  the chat line "<name> text", which may imitate other lines
//   raw <text>          prints the text as it is (no log prefix; "\xNN" escapes)
//   flood <per second> <seconds>  prints numbered lines "flood <n>" at that rate
//   exit <code>         exits at once with that code
//   crash               ends itself with SIGSEGV
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../stub_escape.h"

namespace {

std::mutex out_mutex;
std::atomic<int> online{0};

void say(const std::string& message) {
  std::lock_guard lock(out_mutex);
  std::cout << "[12:00:00] [Server thread/INFO]: " << message << '\n' << std::flush;
}

int read_port() {
  std::ifstream props("server.properties");
  for (std::string line; std::getline(props, line);)
    if (line.rfind("server-port=", 0) == 0) return std::atoi(line.c_str() + 12);
  return 25565;
}

std::string varint(unsigned value) {
  std::string out;
  do {
    unsigned char b = value & 0x7f;
    value >>= 7;
    if (value) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (value);
  return out;
}

bool read_exact(int fd, std::string& out, size_t n) {
  out.resize(n);
  for (size_t got = 0; got < n;) {
    const ssize_t r = ::recv(fd, out.data() + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

bool read_varint(int fd, unsigned& value) {
  value = 0;
  for (int i = 0; i < 5; ++i) {
    std::string b;
    if (!read_exact(fd, b, 1)) return false;
    value |= static_cast<unsigned>(b[0] & 0x7f) << (7 * i);
    if (!(b[0] & 0x80)) return true;
  }
  return false;
}

bool read_packet(int fd, std::string& body) {
  unsigned len = 0;
  return read_varint(fd, len) && len < 65536 && read_exact(fd, body, len);
}

void answer_ping(int fd) {
  std::string handshake, request;
  if (!read_packet(fd, handshake) || !read_packet(fd, request)) return;
  const std::string json = "{\"version\":{\"name\":\"Horizon stub\",\"protocol\":775},\"players\":{\"max\":20,\"online\":" +
                           std::to_string(online.load()) + "},\"description\":{\"text\":\"stub\"}}";
  const std::string body = std::string(1, '\0') + varint(static_cast<unsigned>(json.size())) + json;
  const std::string packet = varint(static_cast<unsigned>(body.size())) + body;
  ::send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
  std::string ping;
  if (read_packet(fd, ping)) {
    const std::string pong = varint(static_cast<unsigned>(ping.size())) + ping;
    ::send(fd, pong.data(), pong.size(), MSG_NOSIGNAL);
  }
}

// The server-list listener: one thread answers the pings one at a time (a client that stalls
// is dropped after a few seconds); it ends and is joined when the listener goes.
class Listener {
 public:
  explicit Listener(int port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
      say("**** FAILED TO BIND TO PORT!");
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Listener() {
    stopping_ = true;
    ::shutdown(fd_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  void serve() {
    while (!stopping_) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      const timeval limit{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
      answer_ping(c);
      ::close(c);
    }
  }

  int fd_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

void flood(long per_second, long seconds) {
  const long total = per_second * seconds;
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < total; ++n) {
    {
      std::lock_guard lock(out_mutex);
      std::cout << "[12:00:00] [Server thread/INFO]: flood " << n << '\n';
      if (n % 100 == 99) std::cout.flush();
    }
    if (n % 100 == 99) {
      const auto due = start + std::chrono::microseconds((n + 1) * 1000000 / per_second);
      std::this_thread::sleep_until(due);
    }
  }
  std::lock_guard lock(out_mutex);
  std::cout << std::flush;
}

}  // namespace

int main(int argc, char** argv) {
  const char* control_env = std::getenv("STUB_SERVER_CONTROL");
  std::ifstream control(control_env ? control_env : "stub-server-control.txt");
  std::vector<std::pair<std::string, std::string>> steps;
  for (std::string line; std::getline(control, line);) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos) steps.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  bool done = true, obey_stop = true;
  int stop_exit = 0, load_ms = 0;
  for (const auto& [key, value] : steps) {
    if (key == "record") {
      std::ofstream record(value);
      char cwd[4096];
      record << "cwd=" << (::getcwd(cwd, sizeof cwd) ? cwd : "") << '\n';
      for (int i = 1; i < argc; ++i) record << "arg=" << argv[i] << '\n';
    } else if (key == "out") {
      std::cout << testkit::unescape_control_text(value) << '\n' << std::flush;
    } else if (key == "err") {
      std::cerr << testkit::unescape_control_text(value) << '\n' << std::flush;
    } else if (key == "load_ms") {
      load_ms = std::atoi(value.c_str());
    } else if (key == "no_done") {
      done = value != "1";
    } else if (key == "ignore_stop") {
      obey_stop = value != "1";
    } else if (key == "stop_exit") {
      stop_exit = std::atoi(value.c_str());
    } else if (key == "grandchild") {
      const pid_t pid = fork();
      if (pid == 0) {
        sleep(60);
        _exit(0);
      }
      std::ofstream(value) << pid << '\n';
    } else if (key == "escapee") {
      std::cout << std::flush;
      if (fork() == 0) {
        ::setsid();
        std::ifstream fifo(value);
        for (std::string line; std::getline(fifo, line);)
          std::cout << "[12:00:00] [Server thread/INFO]: " << line << '\n' << std::flush;
        _exit(0);
      }
    }
  }
  const int port = read_port();
  say("Starting minecraft server version 1.21.1");
  say("Starting Minecraft server on *:" + std::to_string(port));
  const Listener listener(port);
  std::this_thread::sleep_for(std::chrono::milliseconds(load_ms));
  if (done) say("Done (0.123s)! For help, type \"help\"");

  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    if (command == "raw") {
      std::lock_guard lock(out_mutex);
      std::cout << testkit::unescape_control_text(line.size() > 4 ? line.substr(4) : "") << '\n' << std::flush;
      continue;
    }
    say("> " + line);
    if (command == "stop") {
      if (!obey_stop) continue;
      say("Stopping the server");
      say("Saving worlds");
      return stop_exit;
    } else if (command == "join" || command == "leave") {
      std::string name;
      words >> name;
      online += command == "join" ? 1 : -1;
      say(name + (command == "join" ? " joined the game" : " left the game"));
    } else if (command == "chat") {
      std::string name, text;
      words >> name;
      std::getline(words, text);
      say("<" + name + ">" + text);
    } else if (command == "flood") {
      long per_second = 0, seconds = 0;
      words >> per_second >> seconds;
      flood(per_second, seconds);
    } else if (command == "exit") {
      int code = 0;
      words >> code;
      std::cout << std::flush;
      std::exit(code);
    } else if (command == "crash") {
      std::cout << std::flush;
      ::signal(SIGSEGV, SIG_DFL);
      ::raise(SIGSEGV);
    }
  }
  return 0;
}
