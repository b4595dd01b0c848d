// SSO sign-in against real loopback servers: the callback listener, and a tiny OpenID
// provider run here. The one translation unit of the tests that compiles cpp-httplib.
#include <httplib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/base/json.h"
#include "control/signin/callback_page.h"
#include "control/signin/callback_server.h"
#include "control/signin/refresh_store.h"
#include "control/signin/secret_file.h"
#include "control/signin/sso.h"
#include "test_util.h"

using namespace orvane;
using namespace orvane::signin;
using ::testing::HasSubstr;
using ::testing::StartsWith;

namespace {

// Every wait in these tests is bounded by a deadline counted from the moment of the call.
base::Context within(int ms) {
  return base::Context::Background().WithTimeout(std::chrono::milliseconds(ms));
}

// A tiny OpenID provider on 127.0.0.1:0: discovery, an authorization endpoint that redirects
// straight back with a code, and a token endpoint that checks the code, the redirect and the
// PKCE verifier.
class Provider {
 public:
  // Binds port 0 first, so the issuer URL with its real port is known before any handler builds a
  // redirect or an id token from it.
  Provider() {
    port_ = svr_.bind_to_any_port("127.0.0.1");
    issuer = "http://127.0.0.1:" + std::to_string(port_);
    // Serves the document set through SetDiscovery, or the default one while that is empty.
    svr_.Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      res.set_content(discovery.empty() ? defaultDiscovery() : discovery, "application/json");
    });
    svr_.Get("/authorize", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // Keeps the whole query so tests can check its parameters after the sign-in.
      authorizeQuery = req.params;
      // With authorizeError set, it redirects with an error but keeps state, so the listener
      // accepts the redirect and ends the sign-in.
      if (!authorizeError.empty()) {
        res.set_redirect(req.get_param_value("redirect_uri") + "?error=" + authorizeError +
                         "&error_description=denied+here&state=" + req.get_param_value("state"));
        return;
      }
      // Each authorization makes a fresh random code, and the token endpoint accepts only the
      // latest one.
      code = "code-" + base::HexEncode(base::RandomBytes(4));
      challenge = req.get_param_value("code_challenge");
      redirect = req.get_param_value("redirect_uri");
      nonce = req.get_param_value("nonce");
      res.set_redirect(redirect + "?code=" + code + "&state=" + req.get_param_value("state"));
    });
    // Checks run in order: client id, then the refresh grant, then failToken, then code and
    // redirect, then PKCE. The first failure answers 400 with a JSON error.
    svr_.Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      tokenForms.push_back(req.params);
      contentType = req.get_header_value("Content-Type");
      auto refuse = [&](const std::string& err, const std::string& desc) {
        res.status = 400;
        res.set_content(R"({"error":")" + err + R"(","error_description":")" + desc + "\"}",
                        "application/json");
      };
      if (req.get_param_value("client_id") != "console") return refuse("invalid_client", "who");
      std::string grant = req.get_param_value("grant_type");
      // A refresh grant skips the code checks and accepts only rt-1.
      if (grant == "refresh_token") {
        if (req.get_param_value("refresh_token") != "rt-1") return refuse("invalid_grant", "old token");
        res.set_content(R"({"access_token":"at-2","refresh_token":"rt-2","token_type":"Bearer"})",
                        "application/json");
        return;
      }
      // Refuses only after a successful authorization, so the failure appears at the exchange
      // stage.
      if (failToken) return refuse("invalid_grant", "the code was used");
      if (grant != "authorization_code" || req.get_param_value("code") != code ||
          req.get_param_value("redirect_uri") != redirect) {
        return refuse("invalid_grant", "bad code");
      }
      // The verifier sent here must hash to the challenge stored at /authorize.
      if (CodeChallenge(req.get_param_value("code_verifier")) != challenge) {
        return refuse("invalid_grant", "PKCE verifier doesn't match");
      }
      // An unsigned token, header.payload. with an empty signature, carrying the issuer and the
      // nonce from /authorize so the test can check that the nonce is bound.
      std::string idToken = base::Base64URLEncode(R"({"alg":"none"})") + "." +
                            base::Base64URLEncode(R"({"iss":")" + issuer + R"(","nonce":")" + nonce + "\"}") + ".";
      res.set_content(R"({"id_token":")" + idToken +
                          R"(","access_token":"at-1","refresh_token":"rt-1","token_type":"Bearer"})",
                      "application/json");
    });
    // The server runs on its own thread, and the constructor spins until it is running, so no
    // request is sent before it listens.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop must come first, or listen_after_bind never returns and join blocks.
  ~Provider() {
    svr_.stop();
    thread_.join();
  }

  std::string defaultDiscovery() const {
    return R"({"issuer":")" + issuer + R"(","authorization_endpoint":")" + issuer +
           R"(/authorize","token_endpoint":")" + issuer + R"(/token","jwks_uri":")" + issuer + "/jwks\"}";
  }
  void SetDiscovery(std::string doc) {
    std::lock_guard lock(mu_);
    discovery = std::move(doc);
  }

  // Handlers write these fields while holding mu_; tests read them after SignIn and Browser::Wait
  // have returned.
  std::string issuer;
  std::mutex mu_;
  std::string discovery, code, challenge, redirect, nonce, authorizeError, contentType;
  bool failToken = false;
  httplib::Params authorizeQuery;
  std::vector<httplib::Params> tokenForms;

 private:
  httplib::Server svr_;
  std::thread thread_;
  int port_ = 0;
};

// Plays the browser: follows the authorization URL's redirect to the loopback callback and
// keeps the page it shows.
class Browser {
 public:
  // Returns at once and walks in the background, as a real browser does, so SignIn can go on to
  // wait for the callback.
  base::Status Open(const std::string& url) {
    opened = url;
    thread_ = std::thread([this, url] { walk(url); });
    return {};
  }
  // Joins so that the thread never outlives the fields it writes.
  ~Browser() {
    if (thread_.joinable()) thread_.join();
  }
  void Wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::string opened;
  int status = 0;
  std::string page;

 private:
  static std::pair<std::string, std::string> split(const std::string& url) {
    auto slash = url.find('/', url.find("://") + 3);
    return {url.substr(0, slash), url.substr(slash)};
  }
  // Follows at most three hops: the authorization redirect to the callback, then the callback's
  // answer. It keeps the status and body of the last answer and stops at the first one that isn't
  // 3xx. A failed request leaves the earlier values.
  void walk(std::string url) {
    for (int hop = 0; hop < 3; ++hop) {
      auto [origin, path] = split(url);
      httplib::Client c(origin);
      c.set_read_timeout(std::chrono::seconds(10));
      c.set_url_encode(false);  // send the URL as a browser would, already encoded
      auto res = c.Get(path);
      if (!res) return;
      status = res->status;
      page = res->body;
      if (res->status / 100 != 3) return;
      url = res->get_header_value("Location");
    }
  }
  std::thread thread_;
};

// One answer of the callback listener, kept after the client is gone.
struct Resp {
  bool ok = false;
  int status = 0;
  std::string body;
  httplib::Headers headers;
  explicit operator bool() const { return ok; }
  const Resp* operator->() const { return this; }
  std::string get_header_value(const std::string& k) const {
    auto it = headers.find(k);
    return it == headers.end() ? "" : it->second;
  }
};

// A failed connection gives a Resp that tests as false, which the callback test uses to see that
// the listener has closed.
Resp getCallback(int port, const std::string& pathAndQuery) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(std::chrono::seconds(10));
  c.set_url_encode(false);
  auto res = c.Get(pathAndQuery);
  if (!res) return {};
  return Resp{true, res->status, res->body, res->headers};
}

// Open captures the browser by reference, so the browser must outlive every SignIn call on the
// returned flow.
Flow flowFor(Provider& p, Browser& b, std::string hint = "") {
  Flow f;
  f.SSO = {p.issuer, "console", "api://orvane/.default"};
  f.Open = [&b](const std::string& url) { return b.Open(url); };
  f.Hint = std::move(hint);
  return f;
}

}  // namespace

TEST(SSOEndToEnd, SignInAgainstAProviderRunHere) {
  Provider op;
  Browser browser;
  Flow flow = flowFor(op, browser, "ada@example.com");
  auto tokens = flow.SignIn(within(20000), "nonce-123");
  browser.Wait();
  ASSERT_TRUE(tokens) << tokens.error().Message();
  EXPECT_EQ(tokens->AccessToken, "at-1");
  EXPECT_EQ(tokens->RefreshToken, "rt-1");
  // The id token is bound to the nonce given.
  auto dot = tokens->IDToken.find('.');
  auto claims = base::Base64URLDecode(tokens->IDToken.substr(dot + 1, tokens->IDToken.rfind('.') - dot - 1));
  ASSERT_TRUE(claims);
  EXPECT_THAT(*claims, HasSubstr("\"nonce\":\"nonce-123\""));
  // The browser got the signed-in page.
  EXPECT_EQ(browser.status, 200);
  EXPECT_THAT(browser.page, HasSubstr("You’re signed in"));

  // The authorization request: its parameters in key order, exactly these.
  std::string q = browser.opened.substr(browser.opened.find('?') + 1);
  std::vector<std::string> keys;
  for (std::size_t pos = 0; pos < q.size();) {
    auto amp = q.find('&', pos);
    std::string pair = q.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
    keys.push_back(pair.substr(0, pair.find('=')));
    pos = amp == std::string::npos ? q.size() : amp + 1;
  }
  EXPECT_THAT(keys, ::testing::ElementsAre("client_id", "code_challenge", "code_challenge_method",
                                           "login_hint", "nonce", "redirect_uri", "response_type",
                                           "scope", "state"));
  EXPECT_THAT(browser.opened, StartsWith(op.issuer + "/authorize?client_id=console&code_challenge="));
  EXPECT_THAT(q, HasSubstr("&code_challenge_method=S256&login_hint=ada%40example.com&nonce=nonce-123"
                           "&redirect_uri=http%3A%2F%2F127.0.0.1%3A"));
  EXPECT_THAT(q, HasSubstr("%2Fcallback&response_type=code&scope=openid+profile+email+offline_access"
                           "+api%3A%2F%2Forvane%2F.default&state="));
  // 43 unpadded base64url characters hold 32 bytes.
  EXPECT_EQ(op.authorizeQuery.find("code_challenge")->second.size(), 43u);
  EXPECT_EQ(op.authorizeQuery.find("state")->second.size(), 43u);
  // Exactly one token request, the code exchange, sent as a form.
  ASSERT_EQ(op.tokenForms.size(), 1u);
  EXPECT_EQ(op.contentType, "application/x-www-form-urlencoded");

  // The refresh token gives new tokens without any window.
  auto refreshed = flow.Refresh(within(10000), "rt-1");
  ASSERT_TRUE(refreshed) << refreshed.error().Message();
  EXPECT_EQ(refreshed->AccessToken, "at-2");
  // The refresh asks for offline_access and the API scope, without openid, profile or email.
  EXPECT_EQ(op.tokenForms.back().find("scope")->second, "offline_access api://orvane/.default");
  // The provider's error code and description end up in the message.
  auto refused = flow.Refresh(within(10000), "rt-0");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Message(), "signin: the provider refused (invalid_grant): old token");
}

TEST(SSOEndToEnd, NoHintLeavesLoginHintOut) {
  Provider op;
  Browser browser;
  auto tokens = flowFor(op, browser).SignIn(within(20000), "n");
  browser.Wait();
  ASSERT_TRUE(tokens) << tokens.error().Message();
  EXPECT_THAT(browser.opened, ::testing::Not(HasSubstr("login_hint")));
}

// The callback page waits for the exchange's outcome, so the browser sees the token error under
// token_exchange with status 400.
TEST(SSOEndToEnd, TokenExchangeFailureIsShownInTheBrowser) {
  Provider op;
  op.failToken = true;
  Browser browser;
  auto tokens = flowFor(op, browser).SignIn(within(20000), "n");
  browser.Wait();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().Message(), "signin: the provider refused (invalid_grant): the code was used");
  EXPECT_EQ(browser.status, 400);
  EXPECT_THAT(browser.page, HasSubstr("<b>token_exchange</b>the provider refused (invalid_grant): the code was used"));
  EXPECT_THAT(browser.page, HasSubstr("Sign-in didn’t finish"));
}

// An error at the authorization step ends SignIn with its code and description, and no token
// request is ever made.
TEST(SSOEndToEnd, ProviderErrorEndsTheSignIn) {
  Provider op;
  op.authorizeError = "access_denied";
  Browser browser;
  auto tokens = flowFor(op, browser).SignIn(within(20000), "n");
  browser.Wait();
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().Message(), "signin: access_denied: denied here");
  EXPECT_EQ(browser.status, 400);
  EXPECT_THAT(browser.page, HasSubstr("<b>access_denied</b>denied here"));
  EXPECT_TRUE(op.tokenForms.empty());
}

// An error from Open is returned as it is.
TEST(SSOEndToEnd, BrowserThatDoesNotOpenIsAnError) {
  Provider op;
  Flow f;
  f.SSO = {op.issuer, "console", ""};
  f.Open = [](const std::string&) -> base::Status { return base::Error("no browser"); };
  auto tokens = f.SignIn(within(10000), "n");
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().Message(), "no browser");
}

// Nobody reaches the callback, so the wait ends at the 300 ms deadline with ErrDeadlineExceeded.
TEST(SSOEndToEnd, ContextEndStopsTheWait) {
  Provider op;
  Flow f;
  f.SSO = {op.issuer, "console", ""};
  f.Open = [](const std::string&) -> base::Status { return {}; };  // nobody comes back
  auto tokens = f.SignIn(within(300), "n");
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(base::Is(tokens.error(), base::ErrDeadlineExceeded));
}

// The issuer must match the configured value exactly, trailing slash included. Both endpoints must
// be named and must pass IsSecureURL. An empty doc makes the provider serve its default document.
TEST(Discovery, Refusals) {
  Provider op;
  auto http = NewHttpClient(std::chrono::seconds(10));
  const std::string iss = op.issuer;
  struct Case {
    const char* name;
    std::string configured;
    std::string doc;
    std::string message;  // empty: accepted
  } cases[] = {
      {"exact", iss, "", ""},
      {"configured with a trailing slash", iss + "/", "",
       "signin: " + iss + "/'s discovery document names issuer \"" + iss + "\""},
      {"trailing slash on both", iss + "/",
       R"({"issuer":")" + iss + R"(/","authorization_endpoint":")" + iss +
           R"(/a","token_endpoint":")" + iss + "/t\"}",
       ""},
      {"http token endpoint elsewhere", iss,
       R"({"issuer":")" + iss + R"(","authorization_endpoint":")" + iss +
           R"(/a","token_endpoint":"http://idp.example/token"})",
       "signin: " + iss + "'s endpoint \"http://idp.example/token\" isn't HTTPS"},
      {"http authorization endpoint elsewhere", iss,
       R"({"issuer":")" + iss + R"(","authorization_endpoint":"http://10.0.0.1/a","token_endpoint":")" +
           iss + "/t\"}",
       "signin: " + iss + "'s endpoint \"http://10.0.0.1/a\" isn't HTTPS"},
      {"no token endpoint", iss, R"({"issuer":")" + iss + R"(","authorization_endpoint":"https://a/b"})",
       "signin: " + iss + "'s discovery document: it names no authorization_endpoint and token_endpoint"},
      {"not JSON", iss, "<html>", ""},
  };
  for (const auto& c : cases) {
    op.SetDiscovery(c.doc);
    auto ep = Discover(within(10000), *http, c.configured);
    // The text after the prefix comes from the JSON parser, so only the prefix is checked.
    if (std::string(c.name) == "not JSON") {
      ASSERT_FALSE(ep);
      EXPECT_THAT(ep.error().Message(), StartsWith("signin: " + iss + "'s discovery document: "));
    } else if (c.message.empty()) {
      EXPECT_TRUE(ep) << c.name << ": " << ep.error().Message();
    } else {
      ASSERT_FALSE(ep) << c.name;
      EXPECT_EQ(ep.error().Message(), c.message) << c.name;
    }
  }
}

TEST(Discovery, SecureEndpoints) {
  struct Case {
    std::string url;
    bool secure;
  } cases[] = {
      {"https://login.example.com/token", true},
      {"http://127.0.0.1:5556/token", true},
      {"http://127.0.0.1/token", true},
      {"http://127.1.2.3:9/token", true},
      {"http://localhost:8080/token", true},
      {"http://[::1]:8080/token", true},
      {"http://login.example.com/token", false},
      {"http://10.0.0.1/token", false},
      {"http://127.0.0.1.example.com/token", false},
      {"ftp://login.example.com/token", false},
      {"https:///token", false},
      {"/token", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSecureURL(c.url), c.secure) << c.url;
}

TEST(Callback, FiveCasesAgainstTheLoopbackListener) {
  const std::string state = "the-state";
  auto server = CallbackServer::Start(state);
  ASSERT_TRUE(server);
  CallbackServer& s = **server;
  EXPECT_EQ(s.RedirectURI(), "http://127.0.0.1:" + std::to_string(s.Port()) + "/callback");

  // Any other path: 404.
  auto other = getCallback(s.Port(), "/favicon.ico");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 404);
  EXPECT_EQ(other->body, "404 page not found\n");

  // A wrong state: the not-started-here page, and the sign-in keeps waiting.
  auto stray = getCallback(s.Port(), "/callback?code=abc&state=forged");
  ASSERT_TRUE(stray);
  EXPECT_EQ(stray->status, 400);
  EXPECT_THAT(stray->body, HasSubstr("This sign-in didn’t start here"));
  EXPECT_EQ(stray->get_header_value("Content-Security-Policy"), callbackpage::Builtin().Policy());
  EXPECT_EQ(stray->get_header_value("Cache-Control"), "no-store");
  // A request with the wrong state doesn't end the wait; it runs on to the deadline.
  auto none = s.Wait(within(200));
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), base::ErrDeadlineExceeded));

  // The right state with a code: handed over; the page waits for the exchange's outcome.
  Resp page;
  // The request blocks until Report is called, so it runs on its own thread while Wait takes the
  // code.
  std::thread browser([&] { page = getCallback(s.Port(), "/callback?code=c0de&state=the-state"); });
  auto got = s.Wait(within(5000));
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->Code, "c0de");
  EXPECT_FALSE(got->Err);
  // An OK status releases the waiting page with the signed-in content and the flag that closes the
  // window.
  s.Report(got->Id, base::Status());
  browser.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_THAT(page->body, HasSubstr("You’re signed in"));
  EXPECT_THAT(page->body, HasSubstr("data-close=\"1\""));

  // A second result is never taken: once the sign-in has ended, it says so.
  Resp late;
  std::thread again([&] { late = getCallback(s.Port(), "/callback?code=more&state=the-state"); });
  // Polls for up to five seconds until the late request is accepted, so Shutdown finds an open
  // connection to answer.
  for (int i = 0; i < 1000 && s.ActiveConnections() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(s.ActiveConnections(), 1);  // the late request waits for the sign-in's end
  // Shutdown answers the waiting request with "the sign-in stopped" and closes the listener.
  s.Shutdown();
  again.join();
  ASSERT_TRUE(late);
  EXPECT_EQ(late->status, 400);
  EXPECT_THAT(late->body, HasSubstr("<b>token_exchange</b>the sign-in stopped"));
  // The listener is closed.
  EXPECT_FALSE(getCallback(s.Port(), "/callback"));
}

// Each case gets its own listener, with state "s".
TEST(Callback, ProviderErrorAndMissingCode) {
  struct Case {
    std::string query;
    std::string signInError;
    std::string pageHas;
  } cases[] = {
      {"?state=s&error=access_denied&error_description=The+user+said+no",
       "signin: access_denied: The user said no", "<b>access_denied</b>The user said no"},
      {"?state=s", "signin: the provider returned no code", "<b>missing_code</b>"},
      {"?state=s&code=", "signin: the provider returned no code", "<b>missing_code</b>"},
  };
  for (const auto& c : cases) {
    auto server = CallbackServer::Start("s");
    ASSERT_TRUE(server);
    Resp page;
    std::thread browser([&] { page = getCallback((*server)->Port(), "/callback" + c.query); });
    auto got = (*server)->Wait(within(5000));
    browser.join();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->Err) << c.query;
    EXPECT_EQ(got->Err->Message(), c.signInError);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 400);
    EXPECT_THAT(page->body, HasSubstr(c.pageHas));
    EXPECT_THAT(page->body, HasSubstr("Sign-in didn’t finish"));
  }
}

// Report's error reaches the page without its "signin: " prefix and HTML-escaped.
TEST(Callback, ExchangeFailureTextWithoutPrefix) {
  auto server = CallbackServer::Start("s");
  ASSERT_TRUE(server);
  Resp page;
  std::thread browser([&] { page = getCallback((*server)->Port(), "/callback?state=s&code=x"); });
  auto got = (*server)->Wait(within(5000));
  ASSERT_TRUE(got);
  (*server)->Report(got->Id, base::Error("signin: the provider refused (invalid_grant): <gone>"));
  browser.join();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 400);
  EXPECT_THAT(page->body, HasSubstr("<b>token_exchange</b>the provider refused (invalid_grant): &lt;gone&gt;"));
}

namespace {
// Keeps the key in memory. Key(false) before any key exists gives ErrNoProtectedStore, and
// Key(true) makes 32 random bytes once and then keeps returning them.
class MemoryKeys : public KeyStore {
 public:
  base::Result<std::string> Key(bool create) override {
    if (key.empty()) {
      if (!create) return base::Detail(ErrNoProtectedStore, "none yet");
      key = base::RandomBytes(32);
    }
    return key;
  }
  std::string key;
};
}  // namespace

TEST(RefreshStore, EncryptedOwnerOnlyRoundTrip) {
  orvane::signin::testing::TempDir dir;
  MemoryKeys keys;
  const std::string path = RefreshPath(dir.File("work.json"));
  // RefreshPath appends ".sso" to the profile path.
  EXPECT_EQ(path, dir.File("work.json.sso"));
  ASSERT_TRUE(SaveRefreshWith(keys, path, "refresh-token-1"));
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // Only owner read and write, 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto raw = ReadFile(path);
  EXPECT_EQ(raw->find("refresh-token-1"), std::string::npos);  // not in the clear
  EXPECT_EQ(LoadRefreshWith(keys, path).value_or(""), "refresh-token-1");
  ASSERT_TRUE(SaveRefreshWith(keys, path, "refresh-token-2"));  // replaced
  EXPECT_EQ(LoadRefreshWith(keys, path).value_or(""), "refresh-token-2");
  // Another user's key doesn't open it.
  MemoryKeys other;
  other.key = base::RandomBytes(32);
  EXPECT_FALSE(LoadRefreshWith(other, path));
  // No temporary files left behind.
  int files = 0;
  // A single regular file means saving left no temporary file behind.
  for (const auto& e : std::filesystem::directory_iterator(dir.Path())) files += e.is_regular_file();
  EXPECT_EQ(files, 1);
}

TEST(OpenBrowser, OnlyWebAddresses) {
  // A file URL, an option-like string, a javascript URL and an empty string are all refused.
  for (std::string url : {"file:///etc/passwd", "-x", "javascript:alert(1)", ""}) {
    EXPECT_FALSE(OpenBrowser(url)) << url;
  }
}

namespace {

// Loads url in headless Chromium and gives what it printed (the DOM on stdout, the console on
// stderr), or nothing when Chromium didn't run.
std::optional<std::pair<std::string, std::string>> chromium(const std::string& url) {
  const char* bin = "/usr/bin/chromium";
  // Without an executable at this path the helper returns nothing, without trying to run anything.
  if (::access(bin, X_OK) != 0) return std::nullopt;
  orvane::signin::testing::TempDir dir;
  const std::string out = dir.File("dom.html"), err = dir.File("console.txt");
  // timeout stops a hung browser after 300 seconds. Each run gets a fresh profile in the temporary
  // folder, and the URL is single-quoted for the shell.
  const std::string cmd = std::string("timeout 300 ") + bin +
                          " --headless --no-sandbox --disable-gpu --disable-background-networking"
                          " --disable-component-update --disable-sync --no-first-run"
                          " --enable-logging=stderr --v=0 --user-data-dir=" + dir.File("profile") +
                          " --dump-dom '" + url + "' >" + out + " 2>" + err;
  // A non-zero exit, a timeout included, counts as not run.
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  return std::pair{ReadFile(out).value_or(""), ReadFile(err).value_or("")};
}

}  // namespace

TEST(CallbackPageInChromium, PassesItsOwnContentSecurityPolicy) {
  // Never skipped: Debian's chromium is one of the packages scripts/setup installs.
  ASSERT_EQ(::access("/usr/bin/chromium", X_OK), 0)
      << "this test needs Debian's chromium (scripts/setup installs it)";
  // The real listener, its real headers: a stray request gets the not-started-here page.
  auto server = CallbackServer::Start("s");
  ASSERT_TRUE(server);
  auto shown = chromium("http://127.0.0.1:" + std::to_string((*server)->Port()) + "/callback?state=x");
  ASSERT_TRUE(shown) << "Chromium didn't run";
  EXPECT_THAT(shown->first, HasSubstr("This sign-in didn’t start here"));
  // No CSP message on the console means the page's inline script and style matched the hashes in
  // its own policy.
  EXPECT_THAT(shown->second, ::testing::Not(HasSubstr("Content Security Policy")));

  // The same page under a policy with other hashes is blocked, and Chromium says so: the check
  // above would see a broken hash.
  httplib::Server bad;
  bad.Get("/callback", [](const httplib::Request&, httplib::Response& res) {
    auto page = callbackpage::NotStartedHere();
    std::string policy = callbackpage::Builtin().Policy();
    // Flips the first character after each "'sha256-" prefix (eight characters) between A and B,
    // so every hash is wrong while the policy keeps its shape.
    for (std::size_t pos = 0; (pos = policy.find("'sha256-", pos)) != std::string::npos; pos += 8) {
      policy[pos + 8] = policy[pos + 8] == 'A' ? 'B' : 'A';
    }
    res.set_header("Content-Security-Policy", policy);
    res.set_content(page.Body, "text/html; charset=utf-8");
  });
  int port = bad.bind_to_any_port("127.0.0.1");
  std::thread t([&] { bad.listen_after_bind(); });
  while (!bad.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  auto blocked = chromium("http://127.0.0.1:" + std::to_string(port) + "/callback");
  // stop before join, or the listening thread never returns.
  bad.stop();
  t.join();
  ASSERT_TRUE(blocked) << "Chromium didn't run";
  // Both the inline script and the inline style are reported blocked, which shows that the earlier
  // check would catch a broken hash.
  EXPECT_THAT(blocked->second, HasSubstr("inline script violates the following Content Security Policy"));
  EXPECT_THAT(blocked->second, HasSubstr("inline style violates the following Content Security Policy"));
}
