// The pure pieces of creating and joining an org: the command line, the legal texts'
// comparison, the join card of a link, one-line texts, and the owner binding of a pending
// Owner seat read from a real registration of the development authenticator.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "console/session/join.h"
#include "console/session/signup.h"
#include "control/base/encoding.h"
#include "control/cliprofile/join.h"
#include "control/protocol/envelope.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/webauthn_verify.h"

using namespace orvane;
using namespace orvane::session;

namespace {

// The first field of NewOrg is the org's name and the third the person's. The fields after the
// ident do not appear in the line. Each value is double-quoted with its inner quotes
// backslash-escaped, so Ann "A" Owner becomes "Ann \"A\" Owner", and an empty org name still
// appears as "".
TEST(Signup, CommandLine) {
  NewOrg n{"", "acme", "Ann \"A\" Owner", "ann", "https://x", "aud", "", false};
  EXPECT_EQ(SignupLine(n, "/p/acme.json"),
            "orvane signup --profile /p/acme.json --new-org acme --org-name \"\" --name \"Ann \\\"A\\\" "
            "Owner\" --ident ann --accept-terms");
  // A single quote needs no escaping inside double quotes, and Register adds --register just
  // before --accept-terms.
  n.Name = "it's";
  n.Register = true;
  EXPECT_EQ(SignupLine(n, "/p/acme.json"),
            "orvane signup --profile /p/acme.json --new-org acme --org-name \"it's\" --name \"Ann "
            "\\\"A\\\" Owner\" --ident ann --register --accept-terms");
}

// The cases show the rule of SameTexts. Ids compare exactly and the version must match. The digest
// must match but its letter case is ignored. The title and the last field are ignored. Order and
// count matter, so a swapped or added text is a change.
TEST(Signup, SameTexts) {
  using T = adminclient::LegalText;
  std::vector<T> shown = {{"tos", "Terms", "1", "ABCDEF", ""}, {"dpa", "DPA", "2", "00", ""}};
  struct {
    std::string name;
    std::vector<T> now;
    bool same;
  } cases[] = {
      {"the digest in another letter case", {{"tos", "T", "1", "abcdef", "u"}, {"dpa", "", "2", "00", ""}}, true},
      {"another version", {{"tos", "Terms", "1.1", "ABCDEF", ""}, {"dpa", "DPA", "2", "00", ""}}, false},
      {"another digest", {{"tos", "Terms", "1", "ABCDEE", ""}, {"dpa", "DPA", "2", "00", ""}}, false},
      {"another order", {{"dpa", "DPA", "2", "00", ""}, {"tos", "Terms", "1", "ABCDEF", ""}}, false},
      {"one text more", {{"tos", "Terms", "1", "ABCDEF", ""}, {"dpa", "DPA", "2", "00", ""}, {"x", "", "1", "", ""}}, false},
      {"the id in another case", {{"TOS", "Terms", "1", "ABCDEF", ""}, {"dpa", "DPA", "2", "00", ""}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(SameTexts(shown, c.now), c.same) << c.name;
}

// A link that is not an invite gives a card that carries only its error, and the card's JSON form
// holds nothing but the "error" key.
TEST(Join, CardOfALink) {
  JoinCard bad = ReadJoinLink("https://example.com/invite");
  EXPECT_FALSE(bad.Error.empty());
  JoinCard only;
  only.Error = bad.Error;
  EXPECT_EQ(bad, only);
  EXPECT_EQ(base::json::Marshal(ToJSON(bad)), "{\"error\":" + base::json::String(bad.Error) + "}");

  protocol::InviteLink l;
  l.API = "https://admin.example.com:8443";
  l.Controller = "ctl";
  l.Org = "org_abc";
  l.Code = "ABCD-EFGH-JKMN";
  l.Role = "tech";
  l.Name = "Tess";
  l.Approve = true;
  JoinCard c = ReadJoinLink(l.String());
  ASSERT_EQ(c.Error, "") << l.String();
  EXPECT_EQ(c.Passkey, "admin.example.com");
  EXPECT_EQ(c.Role, "tech");
  EXPECT_EQ(c.Person, "Tess");
  EXPECT_TRUE(c.Approve);
  // Turning the card into JSON text and back with JoinCardFromJSON gives an equal card.
  EXPECT_EQ(JoinCardFromJSON(*base::json::Parse(base::json::Marshal(ToJSON(c)))), c);
}

TEST(Join, OneLine) {
  // The tab and the newline each become one space, blanks at both ends are trimmed, and the DEL
  // byte does not survive.
  EXPECT_EQ(cliprofile::OneLine("  a\tb\nc\x7f "), "a b c");
  std::string longText(199, 'x');
  longText += "\xc3\xa4tail";  // a two-byte letter across the 200th byte
  // The cut stays within 200 bytes without splitting a UTF-8 letter, so only the 199 x's remain.
  EXPECT_EQ(cliprofile::OneLine(longText), std::string(199, 'x'));
  // Plain ASCII text is cut at exactly 200 bytes.
  EXPECT_EQ(cliprofile::OneLine(std::string(300, 'y')).size(), 200u);
}

TEST(Join, OwnerBindHashFromARealRegistration) {
  // mkdtemp replaces the trailing XXXXXX in place, so t must be a writable array.
  char t[] = "/tmp/orvane-ownerbind-XXXXXX";
  std::string dir = ::mkdtemp(t);
  auto dev = signin::DevAuthenticator::Open(dir + "/dev.json");
  ASSERT_TRUE(dev) << dev.error().Message();
  // The development authenticator keeps its keys in dev.json inside the temporary directory and
  // registers for the site localhost.
  auto reg = (*dev)->Register({"localhost", "https://localhost", "Orvane"}, {"u1", "ann", "Ann"}, "challenge");
  ASSERT_TRUE(reg) << reg.error().Message();

  auto cred = cliprofile::RegistrationCredential(*reg);
  ASSERT_TRUE(cred) << cred.error().Message();
  EXPECT_EQ(cred->ID, signin::CredentialID(*reg));
  std::size_t used = 0;
  // used receives the number of bytes the decoder consumed from the stored key.
  auto point = signin::webauthn::DecodeCoseES256(cred->PublicKey, &used);
  ASSERT_TRUE(point);
  EXPECT_EQ(used, cred->PublicKey.size()) << "exactly the COSE key";
  EXPECT_EQ(*point, signin::ParseRegistration(*reg)->PublicKey);

  // OwnerBody writes its keys in the fixed order pv, org, user, credential_id, public_key,
  // admin_kid, and puts the binary values in standard Base64.
  const std::string body = cliprofile::OwnerBody("org_1", "usr_1", *cred, "kadmin");
  EXPECT_EQ(body, "{\"pv\":1,\"org\":\"org_1\",\"user\":\"usr_1\",\"credential_id\":\"" +
                      base::Base64Encode(cred->ID) + "\",\"public_key\":\"" +
                      base::Base64Encode(cred->PublicKey) + "\",\"admin_kid\":\"kadmin\"}");

  adminclient::Response pending;
  pending.OK = true;
  pending.Result = base::json::Value{{"pending", {{"why", "owner"}}}, {"user", "usr_1"}};
  // When the pending reason is "owner", OwnerBindHash adds owner_bind_hash to the result. Its
  // value is the BodyHash of exactly that owner body.
  ASSERT_TRUE(cliprofile::OwnerBindHash(pending, *reg, "kadmin", "org_1"));
  EXPECT_EQ((*pending.Result)["owner_bind_hash"], protocol::BodyHash(body));

  adminclient::Response done;
  done.OK = true;
  done.Result = base::json::Value{{"pending", nullptr}, {"user", "usr_1"}};
  // With pending null the call still succeeds and leaves the result without a hash.
  ASSERT_TRUE(cliprofile::OwnerBindHash(done, *reg, "kadmin", "org_1"));
  EXPECT_FALSE(done.Result->contains("owner_bind_hash"));

  // A registration with an empty response is refused with an error whose text starts with auth
  // refused: passkey_malformed.
  auto bad = cliprofile::OwnerBindHash(pending, "{\"response\":{}}", "k", "org_1");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("auth refused: passkey_malformed: ")) << bad.error().Message();
  // Reached only when every ASSERT above passed, because a failing ASSERT returns from the test
  // first.
  std::filesystem::remove_all(dir);
}

}  // namespace
