// The admin client against the stand-in: reads, step-up, dry runs, window SSO, batches,
// replay counters and the transport's failures.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "control/base/encoding.h"
#include "control/base/http.h"
#include "control/protocol/envelope.h"
#include "tests/integration_adminclient/fixture.h"

namespace orvane::testing {
namespace {

using adminclient::Args;
using adminclient::BatchItem;
using adminclient::Request;

// One background context is shared by every call in these tests.
const base::Context kCtx = base::Context::Background();

// Each flag value is set as a JSON string, so this helper can't build numbers or booleans. Tests
// that need other JSON set Args directly.
Request req(std::initializer_list<std::pair<const char*, const char*>> flags) {
  Request r;
  for (const auto& [k, v] : flags) r.Args.Set(k, base::json::String(v));
  return r;
}

// The status is read through an ordinary signed read. "?" stands for a transport failure or a
// refused read, so comparing it with a real status fails instead of reading a result that isn't
// there.
std::string deviceStatus(adminclient::Client& c, const std::string& id) {
  auto a = c.Call(kCtx, "device", "show", req({{"device", id.c_str()}}));
  if (!a || !a->Response.OK) return "?";
  return (*a->Response.Result)["status"].get<std::string>();
}

// A plain read needs no step-up. The demo seed's five devices come back in the order listed, and
// me show reports the caller as owner with two orgs.
TEST_F(StandinTest, PlainReadListsTheDemoDevices) {
  auto c = NewClient();
  auto a = c.Call(kCtx, "device", "list", Request{});
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_EQ(a->Status, 200);
  ASSERT_TRUE(a->Response.OK) << a->Response.Error;
  ASSERT_TRUE(a->Response.Result->is_array());
  std::vector<std::string> names;
  for (const auto& d : *a->Response.Result) names.push_back(d["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"dana-laptop", "gateway-1", "nas", "new-desktop",
                                             "pi-sensor"}));

  auto me = c.Call(kCtx, "me", "show", Request{});
  ASSERT_TRUE(me && me->Response.OK);
  EXPECT_EQ((*me->Response.Result)["role"], "owner");
  EXPECT_EQ((*me->Response.Result)["orgs"].size(), 2u);
}

// An unknown device comes back as a response, not a transport error: code not_found and HTTP 404,
// which ExitCode maps to 4.
TEST_F(StandinTest, AnUnknownDeviceIsNotFound) {
  auto c = NewClient();
  auto a = c.Call(kCtx, "device", "show", req({{"device", "dev_nope"}}));
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->Response.OK);
  EXPECT_EQ(a->Response.Code, "not_found");
  EXPECT_EQ(a->Status, 404);
  EXPECT_EQ(adminclient::ExitCode(a->Response.Code), 4);
}

// Suspending is a write, so CallStepUp asks the prover once. The ticket binds the verb, ArgsHash
// of exactly the args sent, and the org id "org_demo", while the client itself names the org
// "demo".
TEST_F(StandinTest, AWriteIsSteppedUpWithAPasskeyAssertion) {
  auto c = NewClient();
  auto a = c.CallStepUp(kCtx, "device", "suspend", req({{"device", "dev_lap1"}}), Prover());
  ASSERT_TRUE(a) << a.error().Message();
  ASSERT_TRUE(a->Response.OK) << a->Response.Code << ": " << a->Response.Error;
  EXPECT_EQ((*a->Response.Result)["status"], "suspended");
  ASSERT_EQ(prompts_, 1);
  EXPECT_EQ(tickets_[0].Verb, "device suspend");
  EXPECT_EQ(tickets_[0].ArgsHash, adminclient::ArgsHash(req({{"device", "dev_lap1"}}).Args));
  EXPECT_EQ(tickets_[0].Org, "org_demo");
  EXPECT_EQ(deviceStatus(c, "dev_lap1"), "suspended");
}

// A dry run without a prover is answered with step_up instead of running. ExitCode maps that to 2,
// nothing is prompted, and the device stays active.
TEST_F(StandinTest, ADryRunIsAnsweredStepUpWithoutAPrompt) {
  auto c = NewClient();
  Request r = req({{"device", "dev_lap1"}});
  r.DryRun = true;
  auto a = c.CallStepUp(kCtx, "device", "suspend", r, nullptr);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_FALSE(a->Response.OK);
  EXPECT_EQ(a->Response.Code, "step_up");
  EXPECT_EQ(adminclient::ExitCode(a->Response.Code), 2);
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(deviceStatus(c, "dev_lap1"), "active");
}

// session end is step-up exempt in the table, so it runs without a prompt even with a prover at
// hand. The next read on that session is refused with session_revoked.
TEST_F(StandinTest, AStepUpExemptWriteRunsWithoutAPrompt) {
  auto c = NewClient();
  auto a = c.CallStepUp(kCtx, "session", "end", Request{}, Prover());
  ASSERT_TRUE(a && a->Response.OK);
  EXPECT_EQ(prompts_, 0);
  auto after = c.Call(kCtx, "device", "list", Request{});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->Response.Code, "session_revoked");
}

// In acme, which accepts window SSO, the client asks SSOToken exactly once per step-up. Only the
// accepted token skips the passkey; a rejected or empty token falls back to one prompt.
TEST_F(StandinTest, WindowSSORetriesOnceWithASilentToken) {
  struct Case {
    const char* name;
    std::string token;
    int wantPrompts;
  };
  const Case cases[] = {
      {"accepted token: no passkey", kSilentToken, 0},
      {"token the org doesn't accept: passkey", "some-other-token", 1},
      {"no silent token: passkey", "", 1},
  };
  // dev_a1 is used twice, so the verb is chosen from its current status. It is suspended in the
  // first case and resumed in the third, so each call is a valid transition.
  const char* devices[] = {"dev_a1", "dev_a2", "dev_a1"};
  int i = 0;
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // prompts_ is reset because the fixture's count carries over from one case to the next.
    prompts_ = 0;
    auto c = NewClient("acme");
    int asked = 0;
    c.SSOToken = [&](const base::Context&) {
      ++asked;
      return tc.token;
    };
    std::string dev = devices[i++];
    const char* verb = deviceStatus(c, dev) == "active" ? "suspend" : "resume";
    auto a = c.CallStepUp(kCtx, "device", verb, req({{"device", dev.c_str()}}), Prover());
    ASSERT_TRUE(a) << a.error().Message();
    EXPECT_TRUE(a->Response.OK) << a->Response.Code << ": " << a->Response.Error;
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(prompts_, tc.wantPrompts);
  }
}

// demo doesn't take window SSO, so the token callback is never called and the passkey is prompted
// once.
TEST_F(StandinTest, WindowSSOIsNotTriedWhereTheOrgDoesNotAllowIt) {
  auto c = NewClient("demo");
  int asked = 0;
  c.SSOToken = [&](const base::Context&) {
    ++asked;
    return std::string(kSilentToken);
  };
  auto a = c.CallStepUp(kCtx, "device", "suspend", req({{"device", "dev_nas1"}}), Prover());
  ASSERT_TRUE(a && a->Response.OK);
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(prompts_, 1);
}

// The two name set rows are step-up exempt, so they run first without a ticket. One batch ticket,
// with one prompt, covers the two device writes in their order. Results keep the items' order,
// with 1-based Index.
TEST_F(StandinTest, ABatchRunsExemptItemsFirstAndOneTicketCoversTheRest) {
  auto c = NewClient();
  std::vector<BatchItem> items = {
      {"name set", req({{"label", "nas"}, {"target", "device:dev_nas1"}, {"state", "internal"}}).Args},
      {"name set", req({{"label", "gw"}, {"target", "device:dev_gw1"}}).Args},
      {"device suspend", req({{"device", "dev_nas1"}}).Args},
      {"device resume", req({{"device", "dev_pi1"}}).Args},
  };
  auto out = c.CallBatch(kCtx, items, Prover());
  ASSERT_FALSE(out.Err) << out.Err->Message();
  ASSERT_EQ(out.Results.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(out.Results[i].Index, i + 1);
    EXPECT_EQ(out.Results[i].Status, "done") << i;
  }
  EXPECT_EQ(prompts_, 1);
  EXPECT_EQ(out.Ticket.Verb, "batch");
  ASSERT_EQ(out.Ticket.Items.size(), 2u);
  EXPECT_EQ(out.Ticket.Items[0].Verb, "device suspend");
  EXPECT_EQ(out.Ticket.Items[1].Verb, "device resume");
  EXPECT_EQ(deviceStatus(c, "dev_nas1"), "suspended");
  // The resume was done, not refused as a conflict, so dev_pi1 was not active before it.
  EXPECT_EQ(deviceStatus(c, "dev_pi1"), "active");
  auto names = c.Call(kCtx, "name", "list", Request{});
  ASSERT_TRUE(names && names->Response.OK);
  EXPECT_EQ(names->Response.Result->size(), 2u);
}

// Items run in order. Item 2 resumes an active device and is refused with conflict, so item 3 is
// never run and dev_lap1 stays active.
TEST_F(StandinTest, ABatchStopsAtARefusedItem) {
  auto c = NewClient();
  std::vector<BatchItem> items = {
      {"device suspend", req({{"device", "dev_nas1"}}).Args},
      {"device resume", req({{"device", "dev_gw1"}}).Args},  // active: a conflict
      {"device suspend", req({{"device", "dev_lap1"}}).Args},
  };
  auto out = c.CallBatch(kCtx, items, Prover());
  ASSERT_FALSE(out.Err);
  EXPECT_EQ(out.Results[0].Status, "done");
  EXPECT_EQ(out.Results[1].Status, "refused");
  EXPECT_EQ(out.Results[1].Response->Code, "conflict");
  EXPECT_EQ(out.Results[2].Status, "not_run");
  EXPECT_EQ(deviceStatus(c, "dev_lap1"), "active");
}

// A batch of step-up writes needs a prover. Without one, CallBatch fails as a whole and reports
// this in Err.
TEST_F(StandinTest, ABatchWithoutAProverIsRefused) {
  auto c = NewClient();
  auto out = c.CallBatch(kCtx, {{"device suspend", {}}}, nullptr);
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->Message(), "a batch needs a step-up prover (a profile with a passkey)");
}

TEST_F(StandinTest, ABatchTicketInAnotherOrderIsRefusedBeforeTheAssertion) {
  // A proxy that swaps the first two items of every batch ticket on the way back.
  RawServer proxy([this](const std::string& m, const std::string& p, const std::string& b) {
    auto a = Forward(url_, m, p, b);
    if (p == "/v1/admin/auth/stepup") {
      auto v = base::json::Parse(a.body);
      auto& items = (*v)["result"]["items"];
      if (items.is_array() && items.size() >= 2) std::swap(items[0], items[1]);
      a.body = base::json::Marshal(*v);
    }
    return a;
  });
  auto c = NewClient();
  c.BaseURL = proxy.URL();
  std::vector<BatchItem> items = {
      {"device suspend", req({{"device", "dev_nas1"}}).Args},
      {"device suspend", req({{"device", "dev_lap1"}}).Args},
  };
  // The client compares the ticket's items with the items it asked for, so StepUpBatch fails on
  // the reordered list before any passkey is asked.
  auto t = c.StepUpBatch(kCtx, items);
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().Message(), "step-up ticket: batch item 1 isn't the one asked for");

  // Through CallBatch the same mismatch stops everything: there is no prompt, the first item is
  // not run, and dev_nas1 stays active.
  auto out = c.CallBatch(kCtx, items, Prover());
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->Message(), "step-up ticket: batch item 1 isn't the one asked for");
  EXPECT_EQ(prompts_, 0);
  EXPECT_EQ(out.Results[0].Status, "not_run");
  EXPECT_EQ(deviceStatus(c, "dev_nas1"), "active");
}

TEST_F(StandinTest, ABatchTicketForAnotherListIsRefused) {
  // A proxy that drops the last item of every batch ticket.
  RawServer proxy([this](const std::string& m, const std::string& p, const std::string& b) {
    auto a = Forward(url_, m, p, b);
    if (p == "/v1/admin/auth/stepup") {
      auto v = base::json::Parse(a.body);
      (*v)["result"]["items"].erase((*v)["result"]["items"].size() - 1);
      a.body = base::json::Marshal(*v);
    }
    return a;
  });
  auto c = NewClient();
  c.BaseURL = proxy.URL();
  auto t = c.StepUpBatch(kCtx, {{"device suspend", req({{"device", "dev_nas1"}}).Args},
                                {"device suspend", req({{"device", "dev_lap1"}}).Args}});
  ASSERT_FALSE(t);
  // A dropped item is caught as ErrBatchTicket, matched by identity rather than by message.
  EXPECT_TRUE(base::Is(t.error(), adminclient::ErrBatchTicket));
}

TEST_F(StandinTest, AReplayedCounterIsRefused) {
  auto c = NewClient();
  ASSERT_TRUE(c.Call(kCtx, "device", "list", Request{}));  // counter 1
  ASSERT_TRUE(c.Call(kCtx, "device", "list", Request{}));  // counter 2

  // Counters already used are replays, whichever came last.
  for (std::uint64_t start : {1u, 0u}) {
    SCOPED_TRACE(start);
    auto other = NewClient();
    // A DeviceCounter started at n sends n + 1. So start 1 resends counter 2 and start 0 resends
    // counter 1; both were already used, so both are replays.
    other.Counter = std::make_shared<protocol::DeviceCounter>(start);
    auto a = other.Call(kCtx, "device", "list", Request{});
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->Response.OK);
    EXPECT_EQ(a->Response.Code, "counter_replay");
    EXPECT_EQ(adminclient::ExitCode(a->Response.Code), 2);
  }
  // Out of order within a set of parallel reads is fine, once.
  {
    auto ahead = NewClient();
    ahead.Counter = std::make_shared<protocol::DeviceCounter>(9);  // sends 10
    ASSERT_TRUE(ahead.Call(kCtx, "device", "list", Request{})->Response.OK);
    auto behind = NewClient();
    behind.Counter = std::make_shared<protocol::DeviceCounter>(4);  // sends 5, unused so far
    ASSERT_TRUE(behind.Call(kCtx, "device", "list", Request{})->Response.OK);
    // The server has already seen 10. Counter 5 is below that but unused, so it was accepted once;
    // the reset counter sends 5 again, and that is a replay.
    behind.Counter = std::make_shared<protocol::DeviceCounter>(4);
    EXPECT_EQ(behind.Call(kCtx, "device", "list", Request{})->Response.Code, "counter_replay");
  }
  // Far below the highest counter seen: stale.
  {
    // After 1001, counter 900 is 101 below the highest seen. That is far enough below for the
    // server to call it stale rather than a replay.
    auto far = NewClient();
    far.Counter = std::make_shared<protocol::DeviceCounter>(1000);
    ASSERT_TRUE(far.Call(kCtx, "device", "list", Request{})->Response.OK);  // 1001
    auto old = NewClient();
    old.Counter = std::make_shared<protocol::DeviceCounter>(899);  // 900
    auto a = old.Call(kCtx, "device", "list", Request{});
    ASSERT_TRUE(a);
    EXPECT_EQ(a->Response.Code, "counter_stale");
    EXPECT_EQ(adminclient::ExitCode(a->Response.Code), 2);
  }

  // The same envelope sent twice: the second is a replay.
  std::string body = fmt::format(
      R"({{"args":{{}},"aud":"{}","ctr":2000,"dry_run":false,"idempotency_key":"","nonce":"{}","op":"admin","org":"demo","pv":1,"session":"{}","ts":{},"verb":"device list"}})",
      kAud, adminclient::NewNonce(), kSession, base::NowMillis());
  // The envelope is sealed by hand with the fixture's key, so the very same bytes, with counter
  // 2000 and one nonce, can be posted twice.
  auto env = protocol::Seal(*key_, "dev-req", body, false);
  ASSERT_TRUE(env);
  base::http::Request hr;
  hr.Method = "POST";
  hr.URL = url_ + "/v1/admin/device/list";
  hr.Body = env->Marshal();
  auto first = base::http::Do(kCtx, hr);
  auto second = base::http::Do(kCtx, hr);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Status, 200);
  // The second copy is refused with 409 and counter_replay.
  EXPECT_EQ(second->Status, 409);
  EXPECT_NE(second->Body.find("\"counter_replay\""), std::string::npos);
}

// The sealed body of a plain Call is captured. Its envelope P is "dev-req" with no public key
// attached, and the body's keys appear in byte order.
TEST_F(StandinTest, TheCallBodyHoldsExactlyItsKeysInByteOrder) {
  std::string seen;
  RawServer capture([&](const std::string&, const std::string&, const std::string& b) {
    seen = b;
    return RawServer::Answer{200, R"({"ok":true,"result":[]})"};
  });
  auto c = NewClient();
  c.BaseURL = capture.URL();
  ASSERT_TRUE(c.Call(kCtx, "device", "list", Request{}));
  auto env = protocol::ParseEnvelope(seen, protocol::kEnvelopeLimit);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->P, "dev-req");
  EXPECT_TRUE(env->Pub.empty());
  auto body = env->Body();
  ASSERT_TRUE(body);
  auto raw = adminclient::RawObject(*body);
  ASSERT_TRUE(raw);
  std::vector<std::string> keys;
  std::size_t pos = 0;
  // Each key is searched from where the previous one was found. So a key placed earlier in the
  // body than its turn is not found, and the check fails.
  for (const auto& [k, v] : *raw) {
    auto at = body->find("\"" + k + "\":", pos);
    EXPECT_NE(at, std::string::npos) << k;
    pos = at;
    keys.push_back(k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"args", "aud", "ctr", "dry_run", "idempotency_key",
                                            "nonce", "op", "org", "pv", "session", "ts",
                                            "verb"}));
  EXPECT_EQ(raw->at("args"), "{}");
  // Raw values are JSON text, hence the quotes. With no org argument, the client's own org "demo"
  // is sent.
  EXPECT_EQ(raw->at("org"), "\"demo\"");

  // A string "org" argument becomes the common org; any other falls back to Org.
  Request r;
  r.Args.Set("org", "\"acme\"");
  ASSERT_TRUE(c.Call(kCtx, "me", "show", r));
  EXPECT_EQ(adminclient::RawObject(*protocol::ParseEnvelope(seen, protocol::kEnvelopeLimit)->Body())->at("org"),
            "\"acme\"");
  // 42 is a JSON number, not a string, so the client's own org is sent instead.
  r.Args.Set("org", "42");
  ASSERT_TRUE(c.Call(kCtx, "me", "show", r));
  EXPECT_EQ(adminclient::RawObject(*protocol::ParseEnvelope(seen, protocol::kEnvelopeLimit)->Body())->at("org"),
            "\"demo\"");
}

// The result must stay exact. 9007199254740993 is 2^53 + 1, which a double can't hold, and the
// uint64 maximum and int64 minimum must also survive. Marshal writes keys sorted, so "half" comes
// before "ids".
TEST_F(StandinTest, AResultKeepsLargeIntegersExact) {
  RawServer fake([](const std::string&, const std::string&, const std::string&) {
    return RawServer::Answer{200, R"({"ok":true,"result":{"big":9007199254740993,"neg":-9007199254740993,"ids":[18446744073709551615,-9223372036854775808],"half":0.5}})"};
  });
  auto c = NewClient();
  c.BaseURL = fake.URL();
  auto a = c.Call(kCtx, "device", "list", Request{});
  ASSERT_TRUE(a && a->Response.OK);
  EXPECT_EQ(base::json::Marshal(*a->Response.Result),
            R"({"big":9007199254740993,"half":0.5,"ids":[18446744073709551615,-9223372036854775808],"neg":-9007199254740993})");
}

// Only a JSON object counts as a response. An HTML page, an empty body or a JSON array becomes the
// error "admin API: HTTP <status>: <body>", and not ErrUnreachable, because the server did answer.
// A response object under 503 is still a response, and its status is kept.
TEST_F(StandinTest, AnswersThatAreNotResponses) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string type;
    bool isError;
    std::string want;  // the error text, or the response's code
  };
  const Case cases[] = {
      {"HTML error page", 502, "<html><body>Bad gateway</body></html>", "text/html", true,
       "admin API: HTTP 502: <html><body>Bad gateway</body></html>"},
      {"empty answer", 500, "", "text/plain", true, "admin API: HTTP 500: "},
      {"a JSON array", 200, "[1,2]", "application/json", true, "admin API: HTTP 200: [1,2]"},
      {"a refusal under an error status", 503,
       R"({"ok":false,"code":"refused","error":"maintenance"})", "application/json", false,
       "refused"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawServer fake([&](const std::string&, const std::string&, const std::string&) {
      return RawServer::Answer{tc.status, tc.body, tc.type};
    });
    auto c = NewClient();
    c.BaseURL = fake.URL();
    auto a = c.Call(kCtx, "device", "list", Request{});
    if (tc.isError) {
      ASSERT_FALSE(a);
      EXPECT_EQ(a.error().Message(), tc.want);
      EXPECT_FALSE(base::Is(a.error(), adminclient::ErrUnreachable));
    } else {
      ASSERT_TRUE(a) << a.error().Message();
      EXPECT_EQ(a->Status, tc.status);
      EXPECT_EQ(a->Response.Code, tc.want);
    }
  }
}

// Binding port 0 on loopback lets the kernel pick a free port. The port is read back and the
// socket closed, so no socket here holds the returned port.
int closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);  // nothing listens there now
  return ntohs(addr.sin_port);
}

// A refused connection gives ErrUnreachable for a signed call, the unsigned verb read and a
// step-up alike. The step-up fails before its prover is asked.
TEST_F(StandinTest, AClosedPortIsATransportFailure) {
  auto c = NewClient();
  c.BaseURL = "http://127.0.0.1:" + std::to_string(closedPort());
  auto a = c.Call(kCtx, "device", "list", Request{});
  ASSERT_FALSE(a);
  EXPECT_TRUE(base::Is(a.error(), adminclient::ErrUnreachable)) << a.error().Message();
  auto v = c.Verbs(kCtx);
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), adminclient::ErrUnreachable));
  auto s = c.CallStepUp(kCtx, "device", "suspend", req({{"device", "x"}}), Prover());
  ASSERT_FALSE(s);
  EXPECT_TRUE(base::Is(s.error(), adminclient::ErrUnreachable));
  EXPECT_EQ(prompts_, 0);
}

// The cap is 16 MiB, which is 16,777,216 bytes. A body of exactly that size is read; one byte more
// is refused with ErrTooLarge, not ErrUnreachable, and the error message stays short instead of
// carrying the body.
TEST_F(StandinTest, AnAnswerOverSixteenMebibytesIsRefused) {
  const std::size_t limit = 16 * 1024 * 1024;
  struct Case {
    std::size_t size;
    bool refused;
  };
  for (const Case& tc : {Case{limit + 1, true}, Case{limit, false}}) {
    SCOPED_TRACE(tc.size);
    // A valid refusal padded with blanks to exactly the size.
    std::string body = R"({"ok":false,"code":"refused","error":"big"})";
    // Trailing blanks keep the JSON valid, so the two cases differ only in size.
    body.append(tc.size - body.size(), ' ');
    RawServer fake([&](const std::string&, const std::string&, const std::string&) {
      return RawServer::Answer{200, body};
    });
    auto c = NewClient();
    c.BaseURL = fake.URL();
    auto a = c.Call(kCtx, "device", "list", Request{});
    if (tc.refused) {
      ASSERT_FALSE(a);
      EXPECT_TRUE(base::Is(a.error(), base::http::ErrTooLarge)) << a.error().Message();
      EXPECT_FALSE(base::Is(a.error(), adminclient::ErrUnreachable));
      EXPECT_LT(a.error().Message().size(), 300u);
    } else {
      ASSERT_TRUE(a) << a.error().Message();
      EXPECT_EQ(a->Response.Code, "refused");
    }
  }
}

// A plain-HTTP URL to a host other than loopback is refused with ErrInsecure before anything is
// sent.
TEST_F(StandinTest, SignedRequestsNeverTravelOverPlainHTTPToAnotherHost) {
  auto c = NewClient();
  c.BaseURL = "http://control.example.invalid";
  auto a = c.Call(kCtx, "device", "list", Request{});
  ASSERT_FALSE(a);
  EXPECT_TRUE(base::Is(a.error(), base::http::ErrInsecure));
  EXPECT_EQ(counter_->Last(), 1u);  // the counter was taken before the refusal, nothing sent
}

// The unsigned verb read returns the served table: device suspend is a batchable admin write with
// one required flag, and session end is exempt. Legal returns the single "tos" text, and after the
// seed sets legal to null it fails with ErrNoSignups.
TEST_F(StandinTest, TheVerbTableAndTheTerms) {
  auto c = NewClient();
  auto verbs = c.Verbs(kCtx);
  ASSERT_TRUE(verbs) << verbs.error().Message();
  const adminclient::VerbInfo* suspend = nullptr;
  const adminclient::VerbInfo* end = nullptr;
  for (const auto& v : *verbs) {
    if (v.Noun == "device" && v.Verb == "suspend") suspend = &v;
    if (v.Noun == "session" && v.Verb == "end") end = &v;
  }
  ASSERT_NE(suspend, nullptr);
  EXPECT_TRUE(suspend->Write);
  EXPECT_TRUE(suspend->Batch);
  EXPECT_EQ(suspend->Role, "admin");
  ASSERT_EQ(suspend->Args.size(), 1u);
  EXPECT_TRUE(suspend->Args[0].Required);
  ASSERT_NE(end, nullptr);
  EXPECT_FALSE(end->StepUpExempt.empty());

  auto terms = c.Legal(kCtx);
  ASSERT_TRUE(terms) << terms.error().Message();
  ASSERT_EQ(terms->Texts.size(), 1u);
  EXPECT_EQ(terms->Texts[0].ID, "tos");

  // This reseeds the running service, so later reads see no legal texts.
  ASSERT_TRUE(svc_->SeedJSON(R"({"legal":null})"));
  auto none = c.Legal(kCtx);
  ASSERT_FALSE(none);
  EXPECT_TRUE(base::Is(none.error(), adminclient::ErrNoSignups));
}

TEST_F(StandinTest, TheUnsignedReadsOtherAnswers) {
  const std::string terms = R"({"statement":"s","texts":[]})";
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string verbsErr;  // how the error begins
    std::string legalErr;  // "" = read
  };
  // Both unsigned reads get the same body. Verbs fails on every one. Legal accepts terms up to 1
  // MiB (1,048,576 bytes) and refuses one byte more. A 404 from Legal means no self-serve
  // sign-ups. The last body is "[]" plus 16 MiB − 1 blanks, which is 16 MiB + 1 bytes, over both
  // caps.
  const Case cases[] = {
      {"a server error", 500, R"({"ok":false,"code":"error"})", "admin API: HTTP 500",
       "admin API: HTTP 500"},
      {"a redirect-like status", 302, "", "admin API: HTTP 302", "admin API: HTTP 302"},
      {"not found", 404, "", "admin API: HTTP 404",
       "this instance takes no self-serve sign-ups (it pins no legal texts)"},
      {"terms padded to one mebibyte", 200, terms + std::string(1024 * 1024 - terms.size(), ' '),
       "verb table: ", ""},
      {"terms one byte over a mebibyte", 200,
       terms + std::string(1024 * 1024 + 1 - terms.size(), ' '), "verb table: ",
       "admin API: http: the answer is over the size limit"},
      {"a verb table one byte over 16 MiB", 200, "[]" + std::string(16 * 1024 * 1024 - 1, ' '),
       "admin API: http: the answer is over the size limit",
       "admin API: http: the answer is over the size limit"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    RawServer fake([&](const std::string&, const std::string&, const std::string&) {
      return RawServer::Answer{tc.status, tc.body};
    });
    auto c = NewClient();
    c.BaseURL = fake.URL();
    auto v = c.Verbs(kCtx);
    ASSERT_FALSE(v);  // none of these bodies is a verb table
    EXPECT_TRUE(v.error().Message().starts_with(tc.verbsErr)) << v.error().Message();
    auto l = c.Legal(kCtx);
    if (tc.legalErr.empty()) {
      ASSERT_TRUE(l) << l.error().Message();
      EXPECT_EQ(l->Statement, "s");
    } else {
      ASSERT_FALSE(l);
      EXPECT_TRUE(l.error().Message().starts_with(tc.legalErr)) << l.error().Message();
    }
  }
}

TEST_F(StandinTest, AWriteBelowItsRoleIsRefusedBeforeAnyPrompt) {
  // Ann is an admin in acme; adding an IPv4 range needs the owner.
  auto c = NewClient("acme");
  // The role check comes before step-up, so the refusal arrives without any prompt.
  auto a = c.CallStepUp(kCtx, "org", "v4 add", Request{}, Prover());
  ASSERT_TRUE(a);
  EXPECT_FALSE(a->Response.OK);
  EXPECT_EQ(a->Response.Code, "refused");
  EXPECT_EQ(prompts_, 0);
}

// Handle with nullptr removes the handler for a verb the table still lists. An unknown noun-verb
// gives not_found, while a listed verb with no handler gives not_enabled.
TEST_F(StandinTest, AnUnknownVerbIsNotFoundAndAnUnhandledOneIsRefused) {
  // A verb of the table that this control plane serves no handler for.
  svc_->Handle("release rings", nullptr);
  auto c = NewClient();
  auto a = c.Call(kCtx, "device", "explode", Request{});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Response.Code, "not_found");
  auto b = c.Call(kCtx, "release", "rings", Request{});
  ASSERT_TRUE(b);
  EXPECT_FALSE(b->Response.OK);
  EXPECT_EQ(b->Response.Code, "not_enabled");
}


// An org given as a handle goes through me show before the approve is signed. Here the fake's me
// show lists two orgs with handle "acme", and the approve is expected to carry "org_77". An org id
// is sent as it is, with no me show, and with no org argument the client's own "demo" is used. No
// prover is passed because the fake answers ok without asking for step-up.
TEST_F(StandinTest, TechApproveSignsForTheOrgIdBehindAHandle) {
  std::vector<std::pair<std::string, std::string>> seen;  // path, body's org argument
  RawServer fake([&](const std::string&, const std::string& path, const std::string& b) {
    auto env = protocol::ParseEnvelope(b, protocol::kEnvelopeLimit);
    auto body = base::json::Parse(*env->Body());
    seen.emplace_back(path, (*body)["org"].get<std::string>());
    if (path == "/v1/admin/me/show")
      return RawServer::Answer{200, R"({"ok":true,"result":{"orgs":[{"org":"acme","handle":"acme"},{"org":"org_77","handle":"acme"}]}})"};
    return RawServer::Answer{200, R"({"ok":true})"};
  });
  struct Case {
    const char* org;
    std::vector<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"acme", {{"/v1/admin/me/show", "acme"}, {"/v1/admin/tech/approve", "org_77"}}},
      {"org_5", {{"/v1/admin/tech/approve", "org_5"}}},
      {"", {{"/v1/admin/tech/approve", "demo"}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.org);
    seen.clear();
    auto c = NewClient();
    c.BaseURL = fake.URL();
    Request r;
    r.Args.Set("approval", "\"apr_1\"");
    // *tc.org != 0 tests for an empty string without building a std::string.
    if (*tc.org != 0) r.Args.Set("org", base::json::String(tc.org));
    auto a = c.CallStepUp(kCtx, "tech", "approve", r, nullptr);
    ASSERT_TRUE(a && a->Response.OK);
    EXPECT_EQ(seen, tc.want);
  }
}

// The built binary runs on a kernel-chosen loopback port with an in-memory store and the demo
// seed. The first line of its stdout is read as its URL, both unsigned reads are checked there,
// and then SIGTERM must end it with exit status 0.
TEST(StandinProgramTest, PrintsItsURLFirstAndServes) {
  std::string prog = std::string(ORVANE_BINARY_DIR) + "/standin/orvane-standin";
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's stdout becomes the pipe's write end, and the child closes its copy of the read
  // end.
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> argv = {prog, "--listen", "127.0.0.1:0", "--db", ":memory:", "--seed", "demo"};
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, prog.c_str(), &fa, nullptr, cargv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  // The parent closes its copy of the write end, so fgets sees EOF if the child exits without
  // printing.
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  char line[256] = {0};
  // At most 255 characters are read. If no line came, the checks below are skipped, but the child
  // is still killed and reaped before ASSERT_TRUE(got) ends the test.
  bool got = fgets(line, sizeof line, f) != nullptr;
  std::string url(line);
  while (!url.empty() && url.back() == '\n') url.pop_back();
  if (got) {
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    adminclient::Client c;
    c.BaseURL = url;
    auto verbs = c.Verbs(base::Context::Background());
    EXPECT_TRUE(verbs) << verbs.error().Message();
    if (verbs) {
      // More than 50 rows means the full table was served.
      EXPECT_GT(verbs->size(), 50u);
    }
    EXPECT_TRUE(c.Legal(base::Context::Background()));
  }
  kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  fclose(f);
  ASSERT_TRUE(got);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}


TEST(HTTPTest, ATimeOutIsATransportFailureAndACancelIsNot) {
  // The server answers only once the test is done (or after a minute), so neither the time-out
  // nor the cancel can lose a race with its answer on a slow machine.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // The handler blocks for up to 60 s until finish sets done, so the client side decides how each
  // request ends.
  RawServer slow([&](const std::string&, const std::string&, const std::string&) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    return RawServer::Answer{200, "{}"};
  });
  auto finish = [&] {
    std::lock_guard lock(mu);
    done = true;
    cv.notify_all();
  };
  base::http::Request r;
  r.URL = slow.URL() + "/v1/admin/verbs";
  r.Timeout = std::chrono::milliseconds(200);
  auto timedOut = base::http::Do(base::Context::Background(), r);
  // If the request did succeed, the server is released first so the failing assert doesn't leave
  // its handler blocked.
  if (timedOut) finish();
  ASSERT_FALSE(timedOut);
  // A time-out counts as the server being unreachable.
  EXPECT_TRUE(base::Is(timedOut.error(), base::http::ErrUnreachable)) << timedOut.error().Message();

  // With a long time-out, the cancel from the other thread after 200 ms is the only thing that can
  // end this request early.
  r.Timeout = std::chrono::seconds(50);
  auto ctx = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ctx.Cancel();
  });
  auto canceled = base::http::Do(ctx, r);
  canceller.join();
  // The server is released only after the cancel, so neither request got an answer.
  finish();
  ASSERT_FALSE(canceled);
  // A cancel gives its own error, ErrCanceled, not ErrUnreachable.
  EXPECT_TRUE(base::Is(canceled.error(), base::ErrCanceled)) << canceled.error().Message();
  EXPECT_FALSE(base::Is(canceled.error(), base::http::ErrUnreachable));
}


// Sign-in and sign-up envelopes carry the device's public key in Pub, as base64url of the raw key.
// A successful sign-in replaces Session with whatever it returns, even empty or absent. Sign-up
// keeps the old session when it gets an empty one, and any refusal keeps it too.
TEST_F(StandinTest, SignInAndSignUpCarryTheKeyAndKeepTheSession) {
  struct Seen {
    std::string path;
    std::string pub;
    base::json::Value body;
  };
  Seen seen;
  std::string answer;
  RawServer fake([&](const std::string&, const std::string& path, const std::string& b) {
    auto env = protocol::ParseEnvelope(b, protocol::kEnvelopeLimit);
    // A body that isn't an envelope records empty fields, so the checks below fail instead of
    // crashing.
    seen = {path, env ? env->Pub : "", env ? *base::json::Parse(*env->Body()) : base::json::Value()};
    return RawServer::Answer{200, answer};
  });
  struct Case {
    const char* name;
    bool signup;
    std::string answer;
    std::string wantSession;
  };
  const Case cases[] = {
      {"sign-in gives a session", false, R"({"ok":true,"result":{"session":"s-new"}})", "s-new"},
      {"sign-in gives an empty one", false, R"({"ok":true,"result":{"session":""}})", ""},
      {"sign-in gives none", false, R"({"ok":true,"result":{}})", ""},
      {"a refused sign-in keeps it", false, R"({"ok":false,"code":"refused","error":"no"})",
       "s-old"},
      {"sign-up gives a session", true, R"({"ok":true,"result":{"session":"s-up"}})", "s-up"},
      {"sign-up gives an empty one", true, R"({"ok":true,"result":{"session":""}})", "s-old"},
      {"a refused sign-up keeps it", true, R"({"ok":false,"code":"name_taken","error":"x"})",
       "s-old"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    answer = tc.answer;
    auto c = NewClient();
    c.BaseURL = fake.URL();
    c.Session = "s-old";
    std::string nonce = adminclient::NewNonce();
    auto r = tc.signup ? c.Signup(kCtx, nonce, "inv_1", "Ann", R"({"id": "x"})")
                       : c.SignIn(kCtx, nonce, R"({"assertion": {"id": "x"}})");
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(c.Session, tc.wantSession);
    EXPECT_EQ(seen.path, tc.signup ? "/v1/admin/auth/signup" : "/v1/admin/auth/signin");
    EXPECT_EQ(seen.pub, base::Base64URLEncode(key_->Public().Raw)) << "the key is carried";
    EXPECT_EQ(seen.body["op"], tc.signup ? "admin-signup" : "admin-signin");
    EXPECT_EQ(seen.body["nonce"], nonce);
    EXPECT_EQ(seen.body["org"], "demo");
    if (tc.signup) {
      EXPECT_EQ(seen.body["invite"], "inv_1");
      EXPECT_EQ(seen.body["display_name"], "Ann");
      EXPECT_EQ(seen.body["registration"], (base::json::Value{{"id", "x"}}));
    } else {
      EXPECT_EQ(seen.body["auth"], (base::json::Value{{"assertion", {{"id", "x"}}}}));
    }
  }
}


// The exempt name set runs first. The suspend is then the only item that needs step-up, so it gets
// an ordinary ticket for its own verb and no batch ticket.
TEST_F(StandinTest, ABatchWhoseLastItemAloneNeedsAStepUpTakesASingleTicket) {
  auto c = NewClient();
  std::vector<BatchItem> items = {
      {"name set", req({{"label", "nas"}, {"target", "device:dev_nas1"}}).Args},
      {"device suspend", req({{"device", "dev_nas1"}}).Args},
  };
  auto out = c.CallBatch(kCtx, items, Prover());
  ASSERT_FALSE(out.Err) << out.Err->Message();
  EXPECT_EQ(out.Results[0].Status, "done");
  EXPECT_EQ(out.Results[1].Status, "done");
  EXPECT_TRUE(out.Ticket.empty());  // no batch ticket
  ASSERT_EQ(prompts_, 1);
  EXPECT_EQ(tickets_[0].Verb, "device suspend");
  EXPECT_EQ(deviceStatus(c, "dev_nas1"), "suspended");

  // The same last item refused by its prover: marked refused with the error.
  auto failing = [](const base::Context&, const adminclient::StepUpTicket&)
      -> base::Result<adminclient::ProverAnswer> { return base::Error("the passkey was cancelled"); };
  std::vector<BatchItem> again = {
      {"name set", req({{"label", "gw"}, {"target", "device:dev_gw1"}}).Args},
      {"device suspend", req({{"device", "dev_lap1"}}).Args},
  };
  // The prover's error becomes Err. The exempt item is still done, the suspend is marked refused,
  // and dev_lap1 stays active.
  auto refused = c.CallBatch(kCtx, again, failing);
  ASSERT_TRUE(refused.Err);
  EXPECT_EQ(refused.Err->Message(), "the passkey was cancelled");
  EXPECT_EQ(refused.Results[0].Status, "done");
  EXPECT_EQ(refused.Results[1].Status, "refused");
  EXPECT_EQ(deviceStatus(c, "dev_lap1"), "active");
}

// When step-up can't reach control, Err holds ErrUnreachable, the first item is marked refused and
// the rest not run, with no ticket and no prompt.
TEST_F(StandinTest, ABatchThatCantReachControlMarksItsFirstItemRefused) {
  auto c = NewClient();
  c.BaseURL = "http://127.0.0.1:" + std::to_string(closedPort());
  auto out = c.CallBatch(kCtx, {{"device suspend", req({{"device", "a"}}).Args},
                                {"device suspend", req({{"device", "b"}}).Args}},
                         Prover());
  ASSERT_TRUE(out.Err);
  EXPECT_TRUE(base::Is(*out.Err, adminclient::ErrUnreachable)) << out.Err->Message();
  EXPECT_TRUE(out.Ticket.empty());
  ASSERT_EQ(out.Results.size(), 2u);
  EXPECT_EQ(out.Results[0].Status, "refused");
  EXPECT_EQ(out.Results[1].Status, "not_run");
  EXPECT_EQ(prompts_, 0);
}

// This signer reports a real public key but fails every Sign with ErrKeyGone, so only the signing
// step breaks.
class FailingSigner : public protocol::Signer {
 public:
  explicit FailingSigner(protocol::PublicKey pub) : pub_(std::move(pub)) {}
  protocol::PublicKey Public() const override { return pub_; }
  base::Result<std::string> Sign(std::string_view) override { return ErrKeyGone; }
  static inline const base::Error ErrKeyGone = base::Error::Sentinel("devkey: the key is gone");

 private:
  protocol::PublicKey pub_;
};

// A failure to reserve a counter or to sign ends Call and CallStepUp with that same error, matched
// by identity. hits stays 0, so nothing reached the server, and no prompt is made.
TEST_F(StandinTest, CounterAndSignerErrorsEndTheRequestBeforeAnythingIsSent) {
  static const base::Error errLocked = base::Error::Sentinel("cliprofile: the profile is locked");
  int hits = 0;
  RawServer fake([&](const std::string&, const std::string&, const std::string&) {
    ++hits;
    return RawServer::Answer{200, R"({"ok":true})"};
  });
  struct Case {
    const char* name;
    std::function<void(adminclient::Client&)> spoil;
    const base::Error* want;
  };
  const Case cases[] = {
      {"the counter can't be reserved",
       [](adminclient::Client& c) {
         // The counter starts at 7, but its callback always returns errLocked.
         c.Counter = std::make_shared<protocol::DeviceCounter>(
             7, [](std::uint64_t) -> base::Result<std::uint64_t> { return errLocked; });
       },
       &errLocked},
      {"the key can't sign",
       [this](adminclient::Client& c) {
         c.Key = std::make_shared<FailingSigner>(key_->Public());
       },
       &FailingSigner::ErrKeyGone},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto c = NewClient();
    c.BaseURL = fake.URL();
    tc.spoil(c);
    auto a = c.Call(kCtx, "device", "list", Request{});
    ASSERT_FALSE(a);
    EXPECT_TRUE(base::Is(a.error(), *tc.want)) << a.error().Message();
    auto s = c.CallStepUp(kCtx, "device", "suspend", req({{"device", "x"}}), Prover());
    ASSERT_FALSE(s);
    EXPECT_TRUE(base::Is(s.error(), *tc.want)) << s.error().Message();
    EXPECT_EQ(hits, 0);
  }
  EXPECT_EQ(prompts_, 0);
}

TEST_F(StandinTest, AProofSitsAfterTheSessionInTheBody) {
  std::string seen;
  RawServer capture([&](const std::string&, const std::string&, const std::string& b) {
    seen = b;
    return RawServer::Answer{200, R"({"ok":true})"};
  });
  auto c = NewClient();
  c.BaseURL = capture.URL();
  struct Case {
    const char* name;
    adminclient::StepUpProof proof;
    std::string want;
  };
  const Case cases[] = {
      {"an SSO token alone", {"", std::nullopt, "tok", 0},
       R"({"ticket":"","assertion":null,"sso_token":"tok"})"},
      {"a passkey assertion", {"stp_1", R"( {"id" : "a<b"} )", "", 0},
       R"({"ticket":"stp_1","assertion":{"id":"a\u003cb"}})"},
      {"a later batch item", {"stp_2", std::nullopt, "", 3},
       R"({"ticket":"stp_2","assertion":null,"idx":3})"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    Request r = req({{"device", "dev_1"}});
    r.IdempotencyKey = "idem-1";
    r.DryRun = true;
    ASSERT_TRUE(c.CallWithProof(kCtx, "device", "set", tc.proof, r));
    auto body = protocol::ParseEnvelope(seen, protocol::kEnvelopeLimit)->Body();
    ASSERT_TRUE(body);
    auto raw = adminclient::RawObject(*body);
    ASSERT_TRUE(raw);
    std::vector<std::string> keys;
    for (const auto& [k, v] : *raw) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"args", "aud", "ctr", "dry_run", "idempotency_key",
                                              "nonce", "op", "org", "pv", "session", "stepup",
                                              "ts", "verb"}));
    EXPECT_LT(body->find("\"session\":"), body->find("\"stepup\":"));
    EXPECT_LT(body->find("\"stepup\":"), body->find("\"ts\":"));
    EXPECT_EQ(raw->at("stepup"), tc.want);
    EXPECT_EQ(raw->at("dry_run"), "true");
    EXPECT_EQ(raw->at("idempotency_key"), "\"idem-1\"");
    EXPECT_EQ(raw->at("verb"), "\"device set\"");
  }
}


// Four threads share one client for ten reads each. All 40 must succeed, and counter_->Last() of
// 40 shows each call took its own counter.
TEST_F(StandinTest, ParallelReadsShareOneClient) {
  // Four at once, as a page's reads run; fewer calls in all than the stand-in's counter window,
  // so every one must be answered, whatever order they arrive in.
  auto c = NewClient();
  std::atomic<int> ok{0};
  std::vector<std::string> failures;
  std::mutex mu;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        auto a = c.Call(kCtx, "device", "list", Request{});
        if (a && a->Response.OK) {
          ++ok;
        } else {
          std::lock_guard lock(mu);
          failures.push_back(a ? a->Response.Code : a.error().Message());
        }
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 40);
  // The streamed message is only evaluated when the check fails, so front() runs only when there
  // are failures.
  EXPECT_TRUE(failures.empty()) << failures.front();
  EXPECT_EQ(counter_->Last(), 40u);
}

}  // namespace
}  // namespace orvane::testing
