// What the board's requests cost in round trips to the database, counted on
// the wire: a relay between chat.fcgi and the server (or pgbouncer, when the
// suite runs through it) counts the times the board speaks after the other
// side has answered. Each such turn is a round trip the request waits for.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "postgres_server.h"
#include "server_store.h"
#include "support/page_reading.h"

namespace chat::testing {
namespace {

// Relays every connection made to its port on 127.0.0.1 to `target_port`,
// counting the board's turns.
class ProtocolTap {
 public:
  explicit ProtocolTap(int target_port) : target_port_(target_port) {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        listen(listener_, 16) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      throw std::runtime_error("the tap cannot listen");
    port_ = ntohs(address.sin_port);
    relay_ = std::thread([this] { Relay(); });
  }
  ~ProtocolTap() {
    stop_ = true;
    relay_.join();
    close(listener_);
  }

  int port() const { return port_; }
  // The board's turns since the last call.
  int TakeTurns() { return turns_.exchange(0); }

 private:
  struct Pair {
    int board, server;
    bool server_spoke_last = true;
  };

  int Connect() const {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(target_port_));
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(s);
      return -1;
    }
    return s;
  }

  // Moves what `from` has to `to`; false when either side is done.
  static bool Move(int from, int to) {
    char buffer[65536];
    const ssize_t n = read(from, buffer, sizeof buffer);
    if (n <= 0) return false;
    for (ssize_t sent = 0; sent < n;) {
      const ssize_t m = write(to, buffer + sent, static_cast<std::size_t>(n - sent));
      if (m <= 0) return false;
      sent += m;
    }
    return true;
  }

  void Relay() {
    std::vector<Pair> pairs;
    while (!stop_) {
      std::vector<pollfd> watched = {{listener_, POLLIN, 0}};
      for (const Pair& p : pairs) {
        watched.push_back({p.board, POLLIN, 0});
        watched.push_back({p.server, POLLIN, 0});
      }
      if (poll(watched.data(), watched.size(), 50) <= 0) continue;
      std::vector<Pair> open;
      for (std::size_t i = 0; i < pairs.size(); ++i) {
        Pair& p = pairs[i];
        bool alive = true;
        if (watched[1 + 2 * i].revents != 0) {
          if (p.server_spoke_last) ++turns_;
          p.server_spoke_last = false;
          alive = Move(p.board, p.server);
        }
        if (alive && watched[2 + 2 * i].revents != 0) {
          p.server_spoke_last = true;
          alive = Move(p.server, p.board);
        }
        if (alive) {
          open.push_back(p);
        } else {
          close(p.board);
          close(p.server);
        }
      }
      pairs = std::move(open);
      if (watched[0].revents != 0) {
        const int board = accept(listener_, nullptr, nullptr);
        const int server = board < 0 ? -1 : Connect();
        if (server >= 0) {
          pairs.push_back({board, server});
        } else if (board >= 0) {
          close(board);
        }
      }
    }
    for (const Pair& p : pairs) {
      close(p.board);
      close(p.server);
    }
  }

  int target_port_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> turns_{0};
  std::thread relay_;
};

// chat.fcgi keeps one connection from request to request, so after the
// first request (which also logs in) every turn is a request's. A page, first
// or further back, and the error page of a paging value that names no
// message cost one round trip each.
TEST(RoundTrips, APageIsOne) {
  BoardInstall board(PostgresStore());
  board.Seed(45);
  ProtocolTap tap(TestServer().board_port());
  std::map<std::string, std::string> environment = board.deployment;
  environment["CHAT_DATABASE_URL"] = TestServer().UrlWithPassword(TestServer().password(), tap.port());
  AddSanitizerOptions(environment);
  const std::string program = board.directory() + "/chat.fcgi";
  std::filesystem::copy_file(CHAT_FCGI_PATH, program);
  fastcgi::Responder fcgi(program, board.directory() + "/tap.sock", {environment, std::nullopt});
  ASSERT_FALSE(IsErrorPage(fcgi.Send(ToFastCgi(CgiGet())).output));
  tap.TakeTurns();

  const struct {
    const char* query;
    bool error_page;
  } pages[] = {
      {"", false},
      {"B3=1&previous=35", false},
      {"B3=1&previous=5", false},
      {"B2=1&next=40", false},
      {"B3=1&previous=99", true},
      {"B3=1&previous=15.5", true},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.query);
    const std::string answer = fcgi.Send(ToFastCgi(CgiGet(page.query))).output;
    EXPECT_EQ(IsErrorPage(answer), page.error_page) << answer;
    EXPECT_EQ(tap.TakeTurns(), 1);
  }
  // The same page is the same bytes straight from the server.
  EXPECT_EQ(fcgi.Send(ToFastCgi(CgiGet("B3=1&previous=35"))).output,
            board.Get("B3=1&previous=35").output);
}

}  // namespace
}  // namespace chat::testing
