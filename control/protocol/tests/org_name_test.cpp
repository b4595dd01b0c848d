// Org names fetched over real HTTP from a server started here on a loopback port.
#include "control/protocol/org_name.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "control/base/context.h"
#include "control/base/encoding.h"
#include "control/protocol/tests/trust_fixture.h"
#include "control/protocol/trust_issue.h"

namespace orvane::protocol {
namespace {

using testing::Now;
using testing::SealRaw;
using testing::TestOrg;

// Serves fixed answers by path; anything else is 404.
class Server {
 public:
  // Registers one GET handler for every path, answering from answers_ under mu_, because the
  // handler runs on the server's thread while the test thread calls Set.
  Server() {
    srv_.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      auto it = answers_.find(req.path);
      if (it == answers_.end()) {
        res.status = 404;
        return;
      }
      res.status = it->second.first;
      res.set_content(it->second.second, "application/json");
    });
    // Binds to a free port chosen by the system on the loopback address and keeps it for URL.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    // The socket already listens after the bind; requests wait in its backlog until the loop runs.
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
  }
  // stop must come first: listen_after_bind only returns once the server is stopped, so joining
  // first would hang.
  ~Server() {
    srv_.stop();
    thread_.join();
  }
  // Replaces any earlier answer for the path; later requests see the new status and body.
  void Set(const std::string& path, std::string body, int status = 200) {
    std::lock_guard lock(mu_);
    answers_[path] = {status, std::move(body)};
  }
  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server srv_;
  std::mutex mu_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  int port_ = 0;
  std::thread thread_;
};

class OrgNameTest : public ::testing::Test {
 protected:
  // Signs the org's trust document and a discovery carrying it, both at the fixed Now, so each
  // test starts from a pair that verifies.
  void SetUp() override {
    trust_ = o_.Sign(o_.Doc());
    auto disc = SignDiscovery(o_.controller, o_.Disc({trust_}), Now());
    ASSERT_TRUE(disc) << disc.error().Message();
    disc_ = *disc;
  }
  std::string Name(const std::string& controller, const std::string& org) {
    return OrgName(base::Context::Background(), &client_, srv_.URL(), controller, org, Now());
  }
  // Passes no client and a URL ending in a slash, so every Fetch also covers both of those cases.
  std::string Fetch(const std::string& controller, const std::string& org) {
    return FetchOrgName(base::Context::Background(), nullptr, srv_.URL() + "/", controller, org,
                        Now());
  }

  TestOrg o_;
  std::string trust_, disc_;
  Server srv_;
  base::http::Client client_;
};

TEST_F(OrgNameTest, FromDiscovery) {
  srv_.Set("/.well-known/orvane", disc_);
  EXPECT_EQ(Name(o_.controllerID, o_.org), "Acme Labs");
  // Without a client of the caller's, one is made; a trailing "/" on the URL is dropped.
  EXPECT_EQ(OrgName(base::Context::Background(), nullptr, srv_.URL() + "/", o_.controllerID,
                    o_.org, Now()),
            "Acme Labs");
  // A discovery checked for another controller id, or a lookup of another org, gives an empty name
  // rather than an error.
  EXPECT_EQ(Name("ctl-other", o_.org), "");
  EXPECT_EQ(Name(o_.controllerID, "org_other"), "");
}

TEST_F(OrgNameTest, FromDiscoveryFailuresGiveNothing) {
  auto env = *ParseEnvelope(disc_, kEnvelopeLimit);
  auto forged = env;
  // Keeps the body and kid but replaces the signature with one made by a fresh key.
  forged.S = base::Base64URLEncode(*NewEd25519Signer().Sign(SigningInput("disc", *env.Body())));

  // A trust doc that names the anchor but is signed by another key.
  auto intruder = NewEd25519Signer();
  std::string wrongAnchor = SealRaw(intruder, "trust", base::json::Marshal(ToJSON(o_.Doc())));
  auto wrongAnchorDisc = Seal(o_.controller, "disc", MarshalDiscovery(o_.Disc({wrongAnchor})), false);

  TrustDoc refused = o_.Doc();
  refused.DisplayName = "Orvane Networks";
  auto refusedDisc = SignDiscovery(o_.controller, o_.Disc({o_.Sign(refused)}), Now());

  struct Case {
    const char* what;
    std::string body;
    int status;
  };
  // The 404 and 500 cases serve the good body, so only the status can make them fail; the
  // oversized case is the good body after kEnvelopeLimit + 1 spaces.
  const Case cases[] = {
      {"signature of another key", forged.Marshal(), 200},
      {"trust doc not under its anchor", wrongAnchorDisc->Marshal(), 200},
      {"a refused display name", *refusedDisc, 200},
      {"not found", disc_, 404},
      {"server error", disc_, 500},
      {"over 4 MiB", std::string(kEnvelopeLimit + 1, ' ') + disc_, 200},
      {"not an envelope", "<html></html>", 200},
  };
  for (const auto& c : cases) {
    srv_.Set("/.well-known/orvane", c.body, c.status);
    EXPECT_EQ(Name(o_.controllerID, o_.org), "") << c.what;
  }
  // The good answer again, to show the cases above failed for their own reason.
  srv_.Set("/.well-known/orvane", disc_);
  EXPECT_EQ(Name(o_.controllerID, o_.org), "Acme Labs");
}

TEST_F(OrgNameTest, FetchTrustDocument) {
  // The trust document is fetched from the admin path under the org, and its display name is
  // returned only when it names the controller id and org asked for.
  srv_.Set("/v1/admin/trust/" + o_.org, trust_);
  EXPECT_EQ(Fetch(o_.controllerID, o_.org), "Acme Labs");
  EXPECT_EQ(Fetch("ctl-other", o_.org), "");

  // Served under the asked org's path but for another org.
  TestOrg other;
  srv_.Set("/v1/admin/trust/" + o_.org, other.Sign(other.Doc()));
  // org_x's path serves a valid document for o_.org, so a document whose org differs from the one
  // asked for is refused.
  srv_.Set("/v1/admin/trust/org_x", o_.Sign(o_.Doc()));
  EXPECT_EQ(Fetch(o_.controllerID, "org_x"), "");

  auto env = *ParseEnvelope(trust_, kEnvelopeLimit);
  env.S = base::Base64URLEncode(*NewEd25519Signer().Sign(SigningInput("trust", *env.Body())));
  srv_.Set("/v1/admin/trust/" + o_.org, env.Marshal());
  EXPECT_EQ(Fetch(o_.controllerID, o_.org), "");

  auto intruder = NewEd25519Signer();
  srv_.Set("/v1/admin/trust/" + o_.org, SealRaw(intruder, "trust", base::json::Marshal(ToJSON(o_.Doc()))));
  EXPECT_EQ(Fetch(o_.controllerID, o_.org), "");

  // A good body under status 403 still gives nothing.
  srv_.Set("/v1/admin/trust/" + o_.org, trust_, 403);
  EXPECT_EQ(Fetch(o_.controllerID, o_.org), "");
}

// Checks a trust envelope without HTTP: a wrong controller, a wrong org, a not_before after Now
// and a non-envelope each give an empty name.
TEST(OrgNameFromTrustTest, Direct) {
  TestOrg o;
  std::string raw = o.Sign(o.Doc());
  EXPECT_EQ(OrgNameFromTrust(raw, o.controllerID, o.org, Now()), "Acme Labs");
  EXPECT_EQ(OrgNameFromTrust(raw, "ctl-2", o.org, Now()), "");
  EXPECT_EQ(OrgNameFromTrust(raw, o.controllerID, "org_2", Now()), "");
  TrustDoc future = o.Doc();
  future.NotBefore = "2030-01-01T00:00:00Z";
  EXPECT_EQ(OrgNameFromTrust(o.Sign(future), o.controllerID, o.org, Now()), "");
  EXPECT_EQ(OrgNameFromTrust("{}", o.controllerID, o.org, Now()), "");
}

TEST(OrgNameHTTP, PlainHTTPOnlyToThisComputer) {
  // Refused before any connection is tried, so no server is needed for it to be quick.
  EXPECT_EQ(OrgName(base::Context::Background(), nullptr, "http://192.0.2.1:9", "c", "o", Now()),
            "");
  // pathEscape leaves org-style names as they are and percent-encodes space, slash, question mark
  // and percent.
  EXPECT_EQ(detail::pathEscape("org_1"), "org_1");
  EXPECT_EQ(detail::pathEscape("a b/c?d%"), "a%20b%2Fc%3Fd%25");
  // Colon, at-sign and equals stay unescaped.
  EXPECT_EQ(detail::pathEscape("x:y@z=1"), "x:y@z=1");
}

}  // namespace
}  // namespace orvane::protocol
