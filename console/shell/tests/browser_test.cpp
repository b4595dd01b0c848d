// Browser mode over real loopback sockets: what it serves, and what it refuses before running
// anything.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "console/shell/browser.h"
#include "console/shell/page.h"
#include "control/base/json.h"

namespace orvane::shell {
namespace {

// A five-second receive timeout makes a server that never answers end the read instead of hanging
// the test. Gives -1 when the connection is refused.
int connectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval tv{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// status comes from the status line; head is everything before the first blank line, without it;
// body is everything after.
struct Answer {
  int status = 0;
  std::string head;
  std::string body;
};

// One request as written, read to the end (the request asks to close).
Answer send(int port, const std::string& request) {
  Answer a;
  int fd = connectTo(port);
  if (fd < 0) return a;
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  // Reads until the server closes the connection or the timeout hits. This works because every
  // request built below asks for Connection: close.
  std::string all;
  char buf[4096];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // Without a blank line, head holds all that came back and body stays empty.
  auto split = all.find("\r\n\r\n");
  a.head = all.substr(0, split);
  if (split != std::string::npos) a.body = all.substr(split + 4);
  // Characters 9 to 11 of "HTTP/1.1 403 Forbidden" are "403". A shorter reply leaves status at 0.
  if (all.size() > 12) a.status = std::stoi(all.substr(9, 3));
  return a;
}

// Builds the raw request text. Only POST gets a Content-Type and a Content-Length, which is the
// byte size of body.
std::string request(const std::string& method, const std::string& target,
                    const std::vector<std::string>& headers, const std::string& body = "") {
  std::string r = method + " " + target + " HTTP/1.1\r\n";
  for (const auto& h : headers) r += h + "\r\n";
  r += "Connection: close\r\n";
  if (method == "POST") r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// Each test gets its own server on a free loopback port, with two bindings. Count counts its runs
// and echoes its arguments; Fail always returns an error.
class BrowserModeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bindings_.Bind("Count", [this](std::string_view args) -> base::Result<std::string> {
      calls_++;
      return std::string(args);
    });
    bindings_.Bind("Fail", [](std::string_view) -> base::Result<std::string> {
      return base::Error("core: refused");
    });
    auto shell = BrowserShell::Listen(bindings_, BrowserOptions{});
    ASSERT_TRUE(shell.has_value()) << shell.error().Message();
    shell_ = std::move(*shell);
    // Run blocks until Stop, so it gets its own thread. Port and Token can be read straight after
    // Listen, because Listen has already bound the socket.
    runner_ = std::thread([this] { (void)shell_->Run(); });
    port_ = shell_->Port();
    host_ = "Host: 127.0.0.1:" + std::to_string(port_);
    token_ = shell_->Token();
  }
  void TearDown() override {
    // Stop must come before join; otherwise the join would wait on a Run that never returns.
    if (shell_) shell_->Stop();
    if (runner_.joinable()) runner_.join();
  }

  Bindings bindings_;
  // Atomic because Count runs on the server's side while the test thread reads it.
  std::atomic<int> calls_{0};
  std::unique_ptr<BrowserShell> shell_;
  std::thread runner_;
  int port_ = 0;
  std::string host_, token_;
};

// Each case differs from an accepted request in one respect. Each one must get 403 with
// "forbidden\n", and Count must never run. The cookie opens page files only, never a call or
// /events. An https Origin, or a Host or Origin on another port or with a trailing suffix, does
// not name this server.
TEST_F(BrowserModeTest, RefusesForeignOrUntokenedRequestsAndRunsNothing) {
  std::string p = std::to_string(port_);
  std::string good = "X-Orvane-Token: " + token_;
  std::string cookie = "Cookie: orvane_token=" + token_;
  struct Case {
    std::string name, method, target;
    std::vector<std::string> headers;
  } cases[] = {
      {"no token", "POST", "/bridge/Count", {host_}},
      {"wrong token in the query", "POST", "/bridge/Count?token=wrong", {host_}},
      {"wrong token in the header", "POST", "/bridge/Count", {host_, "X-Orvane-Token: " + token_ + "x"}},
      {"cut token", "POST", "/bridge/Count", {host_, "X-Orvane-Token: " + token_.substr(0, 20)}},
      {"empty token", "POST", "/bridge/Count?token=", {host_, "X-Orvane-Token: "}},
      {"foreign host", "POST", "/bridge/Count", {"Host: evil.example:" + p, good}},
      {"host on another port", "POST", "/bridge/Count", {"Host: 127.0.0.1:1", good}},
      {"no host", "POST", "/bridge/Count", {good}},
      {"foreign origin", "POST", "/bridge/Count", {host_, good, "Origin: http://evil.example"}},
      {"null origin", "POST", "/bridge/Count", {host_, good, "Origin: null"}},
      {"look-alike origin", "POST", "/bridge/Count", {host_, good, "Origin: http://127.0.0.1:" + p + ".evil.example"}},
      {"https origin", "POST", "/bridge/Count", {host_, good, "Origin: https://127.0.0.1:" + p}},
      {"cookie alone for a call", "POST", "/bridge/Count", {host_, cookie}},
      {"page without token", "GET", "/", {host_}},
      {"file without token", "GET", "/console.js", {host_}},
      {"events without token", "GET", "/events", {host_}},
      {"events with the cookie alone", "GET", "/events", {host_, cookie}},
      {"page for a foreign host", "GET", "/?token=" + token_, {"Host: evil.example"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same "[1]" body goes with every case, so a refusal cannot come from a missing argument
    // array.
    auto a = send(port_, request(c.method, c.target, c.headers, "[1]"));
    EXPECT_EQ(a.status, 403);
    EXPECT_EQ(a.body, "forbidden\n");
  }
  // Zero calls shows that refusal happens before any binding is dispatched.
  EXPECT_EQ(calls_.load(), 0);
}

TEST_F(BrowserModeTest, AnswersCallsThatCarryTheToken) {
  std::string p = std::to_string(port_);
  struct Case {
    std::string name, target;
    std::vector<std::string> headers;
    std::string body;
    int status;
    std::string want;
  } cases[] = {
      {"header token", "/bridge/Count", {host_, "X-Orvane-Token: " + token_}, R"(["a",{"b":1}])", 200, R"(["a",{"b":1}])"},
      {"query token and own origin", "/bridge/Count?token=" + token_, {host_, "Origin: http://127.0.0.1:" + p}, "[]", 200, "[]"},
      {"localhost", "/bridge/Count", {"Host: localhost:" + p, "X-Orvane-Token: " + token_}, "[2]", 200, "[2]"},
      {"no such method", "/bridge/Nope", {host_, "X-Orvane-Token: " + token_}, "[]", 404, R"({"error":"no such method"})"},
      {"bad method name", "/bridge/Count-x", {host_, "X-Orvane-Token: " + token_}, "[]", 404, R"({"error":"no such method"})"},
      {"arguments not an array", "/bridge/Count", {host_, "X-Orvane-Token: " + token_}, R"({"a":1})", 400, R"({"error":"shell: the arguments are not a JSON array"})"},
      {"refused by the core", "/bridge/Fail", {host_, "X-Orvane-Token: " + token_}, "[]", 500, R"({"error":"core: refused"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = send(port_, request("POST", c.target, c.headers, c.body));
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.want);
  }
  // Three: the header-token, query-token and localhost cases. The non-array arguments case targets
  // Count but is refused with 400 before Count runs, and the other three name another method.
  EXPECT_EQ(calls_.load(), 3);
}

TEST_F(BrowserModeTest, ServesThePageWithTheShimAndItsFilesByCookie) {
  // Only this first request carries the token in the query. It sets the cookie that the later file
  // requests use on their own.
  auto page = send(port_, request("GET", "/?token=" + token_, {host_}));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(R"(<script src="/orvane-bridge.js"></script><script src="brand.js">)"), std::string::npos);
  EXPECT_NE(page.head.find("Content-Security-Policy: " + std::string(kContentSecurityPolicy)), std::string::npos);
  EXPECT_NE(page.head.find("Set-Cookie: orvane_token=" + token_ + "; Path=/; HttpOnly; SameSite=Strict"),
            std::string::npos) << page.head;

  // Another cookie comes first, so the server must find orvane_token among several.
  std::string cookie = "Cookie: theme=x; orvane_token=" + token_;
  auto css = send(port_, request("GET", "/styles/tokens.css", {host_, cookie}));
  EXPECT_EQ(css.status, 200);
  EXPECT_NE(css.head.find("Content-Type: text/css"), std::string::npos);
  EXPECT_NE(css.body.find("--surface: #FBFAF7"), std::string::npos);

  auto shim = send(port_, request("GET", "/orvane-bridge.js", {host_, cookie}));
  EXPECT_EQ(shim.status, 200);
  // The shim lists the bound names in the order they were bound.
  EXPECT_NE(shim.body.find(R"(const names = ["Count","Fail"];)"), std::string::npos);

  auto missing = send(port_, request("GET", "/nothing-here.js", {host_, cookie}));
  EXPECT_EQ(missing.status, 404);
  // A cookie with the wrong token gets 403, not the file.
  EXPECT_EQ(send(port_, request("GET", "/console.js", {host_, "Cookie: orvane_token=wrong"})).status, 403);
}

// A browser offers brotli and gzip; answers and page files still go out as they are, whole.
TEST_F(BrowserModeTest, AnswersAndFilesGoOutUncompressed) {
  // Just over 1 MiB: 1 << 20 'x' characters plus the brackets and quotes, 1048580 bytes. Count
  // echoes it back, so the answer's Content-Length must equal the request body's size.
  std::string big = "[\"" + std::string(1 << 20, 'x') + "\"]";
  std::string offer = "Accept-Encoding: gzip, deflate, br";
  auto a = send(port_, request("POST", "/bridge/Count", {host_, "X-Orvane-Token: " + token_, offer}, big));
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.head.find("Content-Encoding"), std::string::npos) << a.head;
  EXPECT_NE(a.head.find("Content-Length: " + std::to_string(big.size())), std::string::npos) << a.head;
  EXPECT_EQ(a.body, big);

  auto js = send(port_, request("GET", "/console.js", {host_, "Cookie: orvane_token=" + token_, offer}));
  EXPECT_EQ(js.status, 200);
  EXPECT_EQ(js.head.find("Content-Encoding"), std::string::npos) << js.head;
  EXPECT_GT(js.body.size(), 1000u);

  // HEAD must report the same Content-Length as the GET above while sending no body.
  auto head = send(port_, request("HEAD", "/console.js", {host_, "Cookie: orvane_token=" + token_, offer}));
  EXPECT_EQ(head.status, 200);
  EXPECT_NE(head.head.find("Content-Length: " + std::to_string(js.body.size())), std::string::npos) << head.head;
  EXPECT_TRUE(head.body.empty());
}

TEST_F(BrowserModeTest, EventsArriveAsServerSentEvents) {
  int fd = connectTo(port_);
  ASSERT_GE(fd, 0);
  std::string req = request("GET", "/events?token=" + token_, {host_});
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  auto readUntil = [&](const std::string& what) {
    while (got.find(what) == std::string::npos) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return false;
      got.append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  // Waits for the stream's ": ready" line before emitting, since events sent before the stream is
  // open are dropped.
  ASSERT_TRUE(readUntil(": ready"));
  EXPECT_NE(got.find("Content-Type: text/event-stream"), std::string::npos);
  // The payload arrives as the JSON value inside data, so the JSON string "\"passkey\"" shows up
  // as "passkey".
  shell_->Emit("orvane:signin", "\"passkey\"");
  shell_->Emit("orvane:tech", "not json");  // dropped
  shell_->Emit("orvane:passkey-batch", R"(["orvane a b","orvane c d"])");
  ASSERT_TRUE(readUntil("passkey-batch"));
  EXPECT_NE(got.find(R"(data: {"name":"orvane:signin","payload":"passkey"})"), std::string::npos) << got;
  EXPECT_NE(got.find(R"(data: {"name":"orvane:passkey-batch","payload":["orvane a b","orvane c d"]})"),
            std::string::npos) << got;
  // The payload that is not JSON is never sent, not even under its name.
  EXPECT_EQ(got.find("orvane:tech"), std::string::npos);
  close(fd);
}

TEST(BrowserMode, ListensOnLoopbackOnly) {
  struct Case {
    std::string listen;
    bool ok;
    std::string host;
    int port;
  } cases[] = {
      {"127.0.0.1:0", true, "127.0.0.1", 0},
      {"127.0.0.1:8443", true, "127.0.0.1", 8443},
      {"127.3.2.1:9", true, "127.3.2.1", 9},
      {"localhost:0", true, "127.0.0.1", 0},
      {"[::1]:0", true, "::1", 0},
      {"0.0.0.0:0", false, "", 0},
      {"192.168.1.5:80", false, "", 0},
      {"example.com:80", false, "", 0},
      {":80", false, "", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {"127.0.0.1:70000", false, "", 0},
      {"127.0.0.1:-1", false, "", 0},
      {"127.1:0", false, "", 0},
      {"[::]:0", false, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.listen);
    auto a = ParseListenAddress(c.listen);
    ASSERT_EQ(a.has_value(), c.ok);
    if (c.ok) {
      EXPECT_EQ(a->host, c.host);
      EXPECT_EQ(a->port, c.port);
    }
  }
  Bindings b;
  BrowserOptions opts;
  opts.listen = "0.0.0.0:0";
  // A refused address makes RunBrowserMode fail before serving anything, with a message that
  // mentions loopback.
  auto st = RunBrowserMode(b, opts);
  ASSERT_FALSE(st.has_value());
  EXPECT_NE(st.error().Message().find("loopback"), std::string::npos);
}

TEST(BrowserMode, TakesCallsFromThisMachineOnly) {
  for (auto [addr, ok] : std::initializer_list<std::pair<std::string_view, bool>>{
           {"127.0.0.1", true}, {"127.9.8.7", true}, {"::1", true}, {"::ffff:127.0.0.1", true},
           {"10.0.0.1", false}, {"::ffff:10.0.0.1", false}, {"192.168.0.127", false},
           {"fe80::1", false}, {"1127.0.0.1", false}, {"127.0.0.256", false}, {"", false}}) {
    EXPECT_EQ(LoopbackPeer(addr), ok) << addr;
  }
}


// Each run makes its own random token and prints it in the page's address.
TEST(BrowserMode, EachRunHasItsOwnTokenInItsAddress) {
  // Two servers listening at once must get different ports and different tokens. Each URL must be
  // exactly the loopback address, the port and the token.
  Bindings b;
  auto one = BrowserShell::Listen(b, BrowserOptions{});
  auto two = BrowserShell::Listen(b, BrowserOptions{});
  ASSERT_TRUE(one.has_value() && two.has_value());
  for (const auto* s : {one->get(), two->get()}) {
    EXPECT_EQ(s->Token().size(), 43u);  // 32 random bytes, base64url without padding
    EXPECT_EQ(s->Token().find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    EXPECT_GT(s->Port(), 0);
    EXPECT_EQ(s->URL(), "http://127.0.0.1:" + std::to_string(s->Port()) + "/?token=" + s->Token());
  }
  EXPECT_NE((*one)->Token(), (*two)->Token());
  EXPECT_NE((*one)->Port(), (*two)->Port());
}

}  // namespace
}  // namespace orvane::shell
