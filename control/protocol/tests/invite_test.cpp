/*
 * Tests the invite-link parser and printer, and the hashed transcripts a join signs.
 * ParseInviteLink is checked against a table of refusals with their exact messages, then against
 * accepted links, comparing fields, V2() and String() output. A seeded generator checks that every
 * accepted link parses back equal from its printed form and prints the same again. The detail GUID
 * helpers convert between a lowercase GUID and the 22-character base64url form used by the t= and
 * k= shortcut fields. The last tests pin the length-prefixed encoding lp and the challenges, lock
 * hashes, statements and JSON wire forms built on it.
 */
#include "control/protocol/invite.h"

#include <gtest/gtest.h>

#include <random>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "control/protocol/envelope.h"
#include "control/protocol/settings.h"

namespace orvane::protocol {
namespace {

// Both are lowercase dashed GUIDs, the only form guidB64 accepts, so b64 can encode them for the
// t= and k= fields.
const std::string kTenant = "72f988bf-86f1-41af-91ab-2d7cd011db47";
const std::string kClient = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
// Dereferences without checking, so it may only be given GUIDs that guidB64 accepts.
std::string b64(const std::string& guid) { return *detail::guidB64(guid); }
// Builds the full issuer URL that a p=ms link's tenant expands to; the shortcut tests compare
// parsed issuers against it.
std::string msIssuer(const std::string& tenant) {
  return "https://" + std::string(settings::kMicrosoftLoginHost) + "/" + tenant + "/v2.0";
}

const std::string kBase = "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=ctl.example.net";

// One link that must be refused: a label printed on failure and the exact error message expected.
struct Refusal {
  const char* what;
  std::string link;
  std::string message;
};

TEST(ParseInviteLink, Refusals) {
  // Suffix shared by the unknown-field and repeated-field messages.
  const std::string copy = ": copy it exactly as it was given";
  const std::string tb = b64(kTenant), kb = b64(kClient);
  const Refusal cases[] = {
      {"other case prefix", "ORVANE://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=x.example",
       "not a Orvane invite link (orvane://invite?...): ask whoever invited you for the link "
       "`orvane user invite` showed"},
      {"not a link", "https://ctl.example.net",
       "not a Orvane invite link (orvane://invite?...): ask whoever invited you for the link "
       "`orvane user invite` showed"},
      {"bare prefix", "orvane://invite?",
       "the invite link is incomplete (it needs u, d, o and c): copy it whole"},
      {"semicolon", kBase + "&x;y", "the invite link: invalid semicolon separator in query"},
      {"bad escape", kBase + "&n=%zz", "the invite link: invalid URL escape \"%zz\""},
      {"short escape", kBase + "&n=a%4", "the invite link: invalid URL escape \"%4\""},
      {"unknown key", kBase + "&x=1", "the invite link has an unknown field \"x\"" + copy},
      {"long key", kBase + "&uu=1", "the invite link has an unknown field \"uu\"" + copy},
      {"u twice", kBase + "&u=other.example", "the invite link names \"u\" twice" + copy},
      {"empty u", "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=",
       "the invite link is incomplete (it needs u, d, o and c): copy it whole"},
      {"no code", "orvane://invite?d=ctl-1&o=org_1&u=ctl.example.net",
       "the invite link is incomplete (it needs u, d, o and c): copy it whole"},
      {"code with U", "orvane://invite?c=ABCD1234EFGU&d=ctl-1&o=org_1&u=ctl.example.net",
       "the invite link's code isn't an invite code: protocol: malformed join code"},
      {"code of 11", "orvane://invite?c=ABCD1234EFG&d=ctl-1&o=org_1&u=ctl.example.net",
       "the invite link's code isn't an invite code: protocol: malformed join code"},
      {"bare host with a path", "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=ctl.example.net/api",
       "the invite link's control URL \"ctl.example.net/api\" isn't a URL"},
      {"bare host with a user", "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=me@ctl.example.net",
       "the invite link's control URL \"me@ctl.example.net\" isn't a URL"},
      {"bare host with a bad port", "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=ctl.example.net:x",
       "the invite link's control URL \"ctl.example.net:x\" isn't a URL"},
      {"plain http elsewhere",
       "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=http://ctl.example.net",
       "the invite link's control URL \"http://ctl.example.net\" isn't https"},
      {"plain http to LOCALHOST",
       "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=http://LOCALHOST:8080",
       "the invite link's control URL \"http://LOCALHOST:8080\" isn't https"},
      {"plain http to a private address",
       "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=http://10.0.0.1",
       "the invite link's control URL \"http://10.0.0.1\" isn't https"},
      {"ftp", "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=ftp://ctl.example.net",
       "the invite link's control URL \"ftp://ctl.example.net\" isn't https"},
      {"user part over https",
       "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=https://me@ctl.example.net",
       "the invite link's control URL \"https://me@ctl.example.net\" carries a user name: refused"},
      {"user part to loopback",
       "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=http://me:pw@127.0.0.1:8080",
       "the invite link's control URL \"http://me:pw@127.0.0.1:8080\" carries a user name: refused"},
      {"no host", "orvane://invite?c=ABCD1234EFGH&d=ctl-1&o=org_1&u=https:///x",
       "the invite link's control URL \"https:///x\" isn't a URL"},
      {"provider twice", kBase + "&p=ms&t=" + tb + "&k=" + kb + "&i=https://idp.example.com",
       "the invite link names its SSO provider twice: copy it exactly as it was given"},
      {"unknown provider", kBase + "&p=gg&t=" + tb + "&k=" + kb,
       "the invite link names an SSO provider this orvane doesn't know (\"gg\"): update orvane, "
       "or ask whoever invited you for a new link"},
      {"damaged tenant", kBase + "&p=ms&t=abc&k=" + kb,
       "the invite link's SSO tenant or client id is damaged: copy it whole"},
      {"client id not base64", kBase + "&p=ms&t=" + tb + "&k=" + kClient,
       "the invite link's SSO tenant or client id is damaged: copy it whole"},
      {"tenant alone", kBase + "&t=" + tb,
       "the invite link names an SSO tenant without its provider: copy it whole"},
      {"empty provider", kBase + "&p=&i=https://idp.example.com&k=c",
       "the invite link names an SSO tenant without its provider: copy it whole"},
      {"unknown role", kBase + "&r=boss&n=Al",
       "the invite link names a role this orvane doesn't know (\"boss\"): update orvane, or ask "
       "whoever invited you for a new link"},
      {"role without name", kBase + "&r=admin",
       "the invite link names your role without your name: copy it whole"},
      {"201-byte name", kBase + "&r=admin&n=" + std::string(201, 'a'),
       "the invite link's name is damaged: copy it whole"},
      {"tab in name", kBase + "&r=admin&n=Al%09Bo", "the invite link's name is damaged: copy it whole"},
      {"newline in name", kBase + "&r=admin&n=Al%0ABo",
       "the invite link's name is damaged: copy it whole"},
      {"invalid UTF-8 name", kBase + "&r=admin&n=%FF", "the invite link's name is damaged: copy it whole"},
      {"zero-width joiner in name", kBase + "&r=admin&n=A%E2%80%8DB",
       "the invite link's name is damaged: copy it whole"},
      {"approval 2", kBase + "&r=admin&n=Al&a=2",
       "the invite link's approval field is damaged: copy it whole"},
      {"approval empty", kBase + "&r=admin&n=Al&a",
       "the invite link's approval field is damaged: copy it whole"},
      {"name without role", kBase + "&n=Al",
       "the invite link names who you'll be without the role: copy it whole"},
      {"approval without role", kBase + "&a=1",
       "the invite link names who you'll be without the role: copy it whole"},
      {"issuer without client", kBase + "&i=https://idp.example.com",
       "the invite link names an SSO issuer without a client id, or the other way: copy it whole"},
      {"client without issuer", kBase + "&k=abc",
       "the invite link names an SSO issuer without a client id, or the other way: copy it whole"},
      {"issuer over http", kBase + "&i=http://idp.example.com&k=abc",
       "the invite link's SSO issuer \"http://idp.example.com\" isn't https"},
      {"issuer not a URL", kBase + "&i=idp&k=abc",
       "the invite link's SSO issuer \"idp\" isn't a URL"},
  };
  // Messages are compared word for word, so any change to the parser's wording must be made in
  // this table too.
  for (const auto& c : cases) {
    auto r = ParseInviteLink(c.link);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().Message(), c.message) << c.what;
  }
}

TEST(ParseInviteLink, FirstFormLink) {
  // Surrounding spaces, tabs and newlines are trimmed before parsing.
  auto l = ParseInviteLink("  \t" + kBase + "\n ");
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_EQ(l->API, "https://ctl.example.net");
  EXPECT_EQ(l->Controller, "ctl-1");
  EXPECT_EQ(l->Org, "org_1");
  // The compact twelve-character code is stored dashed in groups of four, and String() compacts it
  // again, so printing reproduces kBase with its fields in c, d, o, u order.
  EXPECT_EQ(l->Code, "ABCD-1234-EFGH");
  EXPECT_FALSE(l->V2());
  EXPECT_EQ(l->String(), kBase);
}

TEST(ParseInviteLink, CodeDashingAndCompacting) {
  // Lower-case codes are accepted and dashed, but String() leaves this dashed form as it is
  // instead of compacting it.
  auto lower = ParseInviteLink("orvane://invite?c=abcd1234efgh&d=d&o=o&u=h.example");
  ASSERT_TRUE(lower);
  EXPECT_EQ(lower->Code, "abcd-1234-efgh");
  EXPECT_EQ(lower->String(), "orvane://invite?c=abcd-1234-efgh&d=d&o=o&u=h.example");

  // Code is set directly here, so String() prints whatever it holds without checking it.
  InviteLink l = *lower;
  l.Code = "ABCD-1234-EFGH";
  // The upper-case dashed form is the one String() compacts.
  EXPECT_EQ(l.String(), "orvane://invite?c=ABCD1234EFGH&d=d&o=o&u=h.example");
  l.Code = "abcd 1234 efgh";
  // Spaces are escaped as + in the printed query.
  EXPECT_EQ(l.String(), "orvane://invite?c=abcd+1234+efgh&d=d&o=o&u=h.example");
  auto back = ParseInviteLink(l.String());
  ASSERT_TRUE(back);
  // The + decodes back to a space and the spaced code is kept as given.
  EXPECT_EQ(back->Code, "abcd 1234 efgh");
}

TEST(ParseInviteLink, ControlURLs) {
  const std::pair<std::string, std::string> ok[] = {
      {"ctl.example.net:8443", "https://ctl.example.net:8443"},
      {"[2001:db8::1]:443", "https://[2001:db8::1]:443"},
      {"https://ctl.example.net/api/", "https://ctl.example.net/api/"},
      {"http://localhost", "http://localhost"},
      {"http://localhost:8080", "http://localhost:8080"},
      {"http://127.0.0.1", "http://127.0.0.1"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.9.8.7", "http://127.9.8.7"},
      {"http://[::1]:8080", "http://[::1]:8080"},
      {"HTTP://127.0.0.1", "HTTP://127.0.0.1"},
  };
  // Every accepted control URL must also survive printing and parsing back with all fields equal.
  for (const auto& [u, api] : ok) {
    auto l = ParseInviteLink("orvane://invite?c=ABCD1234EFGH&d=d&o=o&u=" + u);
    ASSERT_TRUE(l) << u << ": " << l.error().Message();
    EXPECT_EQ(l->API, api) << u;
    auto back = ParseInviteLink(l->String());
    ASSERT_TRUE(back) << l->String();
    EXPECT_EQ(*back, *l) << u;
  }
  // Printed back bare when it is exactly https:// and a host.
  auto port = ParseInviteLink("orvane://invite?c=ABCD1234EFGH&d=d&o=o&u=ctl.example.net:8443");
  EXPECT_TRUE(port->String().ends_with("&u=ctl.example.net:8443"));
  // A trailing slash counts as a path, so this URL keeps its scheme when printed.
  auto path = ParseInviteLink("orvane://invite?c=ABCD1234EFGH&d=d&o=o&u=https://ctl.example.net/");
  EXPECT_TRUE(path->String().ends_with("&u=https://ctl.example.net/")) << path->String();
}

TEST(ParseInviteLink, MicrosoftShortcut) {
  // With p=ms, t and k carry base64url GUIDs; the parser expands t into the full issuer URL and k
  // into the dashed client id.
  std::string link = kBase + "&p=ms&t=" + b64(kTenant) + "&k=" + b64(kClient);
  auto l = ParseInviteLink(link);
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_EQ(l->Issuer, msIssuer(kTenant));
  EXPECT_EQ(l->ClientID, kClient);
  // The printed form places p, t and k after c and d and before o and u.
  EXPECT_EQ(l->String(), "orvane://invite?c=ABCD1234EFGH&d=ctl-1&p=ms&t=" + b64(kTenant) +
                             "&k=" + b64(kClient) + "&o=org_1&u=ctl.example.net");
  // The same issuer given in full prints as the shortcut and reads back the same.
  auto full = ParseInviteLink(kBase + "&i=" + msIssuer(kTenant) + "&k=" + kClient);
  ASSERT_TRUE(full) << full.error().Message();
  // Equality here means the full-issuer link holds the same Issuer and ClientID as the shortcut
  // link.
  EXPECT_EQ(*full, *l);
  // Upper-case GUIDs don't fit the shortcut and print as they are.
  std::string upper = "72F988BF-86F1-41AF-91AB-2D7CD011DB47";
  auto big = ParseInviteLink(kBase + "&i=" + msIssuer(upper) + "&k=" + kClient);
  ASSERT_TRUE(big);
  // The full issuer is kept because the upper-case tenant can't be re-encoded by guidB64.
  EXPECT_NE(big->String().find("&i=https://"), std::string::npos);
  EXPECT_EQ(*ParseInviteLink(big->String()), *big);
}

TEST(ParseInviteLink, SecondFormLinks) {
  // r, n and a make a second-form link: + in the name decodes to a space and a=1 sets Approve.
  auto l = ParseInviteLink(kBase + "&r=admin&n=Ana+Lima&a=1");
  ASSERT_TRUE(l) << l.error().Message();
  EXPECT_TRUE(l->V2());
  EXPECT_EQ(l->Role, "admin");
  EXPECT_EQ(l->Name, "Ana Lima");
  EXPECT_TRUE(l->Approve);
  // The second-form fields print between d and o, with the space escaped back to +.
  EXPECT_EQ(l->String(),
            "orvane://invite?c=ABCD1234EFGH&d=ctl-1&r=admin&n=Ana+Lima&a=1&o=org_1&u=ctl.example.net");

  // An empty name is allowed with a role and is printed as n= rather than dropped; with no a field
  // Approve stays false.
  auto empty = ParseInviteLink(kBase + "&r=viewer&n=");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->Name, "");
  EXPECT_FALSE(empty->Approve);
  EXPECT_NE(empty->String().find("&r=viewer&n=&o="), std::string::npos);
  EXPECT_EQ(*ParseInviteLink(empty->String()), *empty);

  // 200 bytes is the longest name accepted; the refusal table shows 201 refused.
  auto longest = ParseInviteLink(kBase + "&r=tech&n=" + std::string(200, 'a'));
  EXPECT_TRUE(longest);
  // Percent-escaped UTF-8 decodes into the name; ordinary non-ASCII letters pass, unlike the
  // zero-width joiner refused above.
  auto unicode = ParseInviteLink(kBase + "&r=owner&n=%E5%B1%B1%E7%94%B0+%C3%89mile");
  ASSERT_TRUE(unicode);
  EXPECT_EQ(unicode->Name, "\u5C71\u7530 \u00C9mile");
  EXPECT_EQ(*ParseInviteLink(unicode->String()), *unicode);
}

TEST(InviteLinkString, Escaping) {
  // String() escapes values: & and = in d become %26 and %3D, a space in u becomes +, while / : ~
  // pass unescaped.
  InviteLink l;
  l.API = "https://ctl.example.net/a b";
  l.Controller = "c&d=e";
  l.Org = "o/p:q~r";
  l.Code = "ABCD-1234-EFGH";
  EXPECT_EQ(l.String(),
            "orvane://invite?c=ABCD1234EFGH&d=c%26d%3De&o=o/p:q~r&u=https://ctl.example.net/a+b");
}

// Every link the parser accepts reads back the same from its printed form.
TEST(InviteLinkRoundTrip, GeneratedLinks) {
  // A fixed seed makes every run generate the same links, so a failure reproduces.
  std::mt19937 rng(20261215);
  auto pick = [&](const std::vector<std::string>& xs) {
    return xs[std::uniform_int_distribution<std::size_t>(0, xs.size() - 1)(rng)];
  };
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(rng) < percent;
  };
  // The alphabet mixes characters the escaper and parser must handle: query separators, + and %,
  // whitespace, multi-byte UTF-8 and the invalid byte 0xff.
  const std::vector<std::string> alphabet = {"a", "Z", "0", "-", "_", ".", "~", " ", "&", "=",
                                             "+", "%", "/", ":", "?", "#", "\u00E9", "\u6771",
                                             "\t", ";", "@", "[", "\xff"};
  auto randomText = [&](std::size_t maxLen) {
    std::string s;
    // Length is drawn from 0 to maxLen inclusive, so empty strings occur.
    std::size_t n = std::uniform_int_distribution<std::size_t>(0, maxLen)(rng);
    for (std::size_t i = 0; i < n; ++i) s += pick(alphabet);
    return s;
  };
  // Sixteen random bytes are base64url-encoded and turned into a GUID string by guidOf, giving
  // values b64 can encode again.
  auto guid = [&] {
    std::string raw = base::RandomBytes(16);
    return *detail::guidOf(base::Base64URLEncode(raw));
  };
  // The list mixes URLs the parser accepts with ones it refuses, such as a bare host with a path,
  // http elsewhere and a user part.
  const std::vector<std::string> apis = {
      "ctl.example.net", "ctl.example.net:8443", "https://ctl.example.net",
      "https://ctl.example.net/", "https://ctl.example.net/api?x=1", "http://127.0.0.1:8080",
      "http://localhost", "http://[::1]:9", "https://[2001:db8::1]:443", "HTTPS://x.example",
      "x.example/p", "http://x.example", "https://u@x.example", "[::1]", "x.example:"};
  // Codes in several spellings, including ones the parser refuses, such as one ending in U.
  const std::vector<std::string> codes = {"abcd1234efgh", "ABCD-1234-EFGH", "abcd 1234 efgh",
                                          "0O1I-LL23-4567", "ABCD-1234-EFGU", "ab-cd12-34efgh",
                                          "ABCD1234EFGH ", "ABCDEFGHJKMN"};
  // Besides known roles, an empty role and an unknown one exercise refusals.
  const std::vector<std::string> roles = {"owner", "admin", "tech", "viewer", "", "boss"};

  int accepted = 0;
  for (int iter = 0; iter < 20000; ++iter) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // Each required field is left out about 3% of the time, and its value is usually taken from
    // the lists above rather than random text.
    if (chance(97)) pairs.emplace_back("u", chance(90) ? pick(apis) : randomText(12));
    // The fixed suffix keeps d and o non-empty, since an empty value counts as missing.
    if (chance(97)) pairs.emplace_back("d", randomText(10) + "d");
    if (chance(97)) pairs.emplace_back("o", randomText(10) + "o");
    if (chance(97)) pairs.emplace_back("c", chance(90) ? pick(codes) : randomText(14));
    // Values 0 and 3 add no SSO fields, 1 adds the shortcut and 2 a full issuer; half of those
    // issuers have the shortcut's shape, so printing may turn them into p=ms.
    int sso = std::uniform_int_distribution<int>(0, 3)(rng);
    if (sso == 1) {
      pairs.emplace_back("p", chance(90) ? "ms" : randomText(3));
      pairs.emplace_back("t", chance(90) ? b64(guid()) : randomText(22));
      pairs.emplace_back("k", chance(90) ? b64(guid()) : randomText(22));
    } else if (sso == 2) {
      std::string issuer = chance(50) ? msIssuer(guid()) : "https://idp.example.com/t/" + randomText(4);
      pairs.emplace_back("i", issuer);
      pairs.emplace_back("k", chance(50) ? guid() : randomText(8) + "k");
    }
    if (chance(50)) {
      pairs.emplace_back("r", pick(roles));
      // About 5% of names draw up to 220 alphabet pieces, enough to cross the 200-byte limit.
      if (chance(90)) pairs.emplace_back("n", randomText(chance(5) ? 220 : 12));
      if (chance(50)) pairs.emplace_back("a", chance(90) ? "1" : randomText(2));
    }
    // A rare extra pair adds an unknown key or repeats u or n, reaching refusal paths.
    if (chance(3)) pairs.emplace_back(pick({"x", "u", "n", "ab"}), randomText(3));
    // Shuffling sends fields in any order, while String() always prints them in a fixed order.
    std::shuffle(pairs.begin(), pairs.end(), rng);
    std::string text(kInvitePrefix);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      if (i > 0) text += '&';
      // About 10% of values go unescaped, so raw &, = and % reach the parser.
      text += pairs[i].first + "=" +
              (chance(90) ? detail::queryEscape(pairs[i].second) : pairs[i].second);
    }
    auto l = ParseInviteLink(text);
    // Refused links are skipped; the property only covers accepted ones.
    if (!l) continue;
    ++accepted;
    std::string printed = l->String();
    auto back = ParseInviteLink(printed);
    ASSERT_TRUE(back) << text << "\nprinted: " << printed << "\n" << back.error().Message();
    ASSERT_EQ(*back, *l) << text << "\nprinted: " << printed;
    // Printing is also stable: the reparsed link prints byte for byte the same.
    ASSERT_EQ(back->String(), printed) << text;
  }
  // The generator must reach the parser's accepting paths, or the property says nothing.
  EXPECT_GT(accepted, 2000);
}

// --- GUIDs -------------------------------------------------------------------------------------

TEST(Guid, BothWays) {
  // Sixteen bytes in unpadded base64url take 22 characters, since 128 bits over 6 bits per
  // character rounds up to 22.
  auto enc = detail::guidB64(kTenant);
  ASSERT_TRUE(enc);
  EXPECT_EQ(enc->size(), 22u);
  EXPECT_EQ(*detail::guidOf(*enc), kTenant);
  // Refused: upper case, no dashes, one digit short, an underscore for a dash, and a non-hex g.
  const char* badGuids[] = {"72F988BF-86F1-41AF-91AB-2D7CD011DB47",
                            "72f988bf86f141af91ab2d7cd011db47",
                            "72f988bf-86f1-41af-91ab-2d7cd011db4",
                            "72f988bf-86f1-41af-91ab_2d7cd011db47",
                            "72f988bg-86f1-41af-91ab-2d7cd011db47"};
  for (const char* g : badGuids) {
    auto r = detail::guidB64(g);
    ASSERT_FALSE(r) << g;
    EXPECT_EQ(r.error().Message(), "not a lowercase GUID");
  }
  // guidOf refuses empty input, encodings of 15 or 17 bytes, padded input and characters outside
  // the base64url alphabet.
  const std::string badB64[] = {"", base::Base64URLEncode(std::string(15, 'x')),
                                base::Base64URLEncode(std::string(17, 'x')), *enc + "=",
                                "!!!!!!!!!!!!!!!!!!!!!!"};
  for (const auto& b : badB64) {
    auto r = detail::guidOf(b);
    ASSERT_FALSE(r) << b;
    EXPECT_EQ(r.error().Message(), "not a GUID");
  }
}

// --- Transcripts and challenges ------------------------------------------------------------------

TEST(LP, LengthPrefixed) {
  using namespace std::string_literals;
  // Each field, the tag first, is preceded by its length as a four-byte big-endian count: "tag"
  // gives 00 00 00 03 then tag, an empty field four zero bytes, "ab" 00 00 00 02 then ab.
  EXPECT_EQ(lp("tag", {"", "ab"}), "\0\0\0\3tag\0\0\0\0\0\0\0\2ab"s);
  // Even an empty tag with no fields keeps its four-byte prefix.
  EXPECT_EQ(lp("", {}), "\0\0\0\0"s);
  std::string big(300, 'x');
  // 300 is 0x12c, so after the tag's prefix and "t", bytes 5 to 8 read 00 00 01 2c.
  EXPECT_EQ(lp("t", {big}).substr(5, 4), "\0\0\1\x2c"s);
  // Moving bytes between fields changes the transcript.
  EXPECT_NE(lp("t", {"ab", "c"}), lp("t", {"a", "bc"}));
}

// A baseline where every field is non-empty, so clearing any one counts as a change.
JoinParams params() {
  JoinParams p;
  p.Nonce = "bm9uY2U";
  p.InviteHash = *HashCode("ABCD-1234-EFGH");
  p.Org = "org_1";
  p.Controller = "ctl-1";
  p.Shown = {"admin", "Ana", true};
  p.Kid1 = "kaaaaaaaaaaaaaaaaaaaaaaaaaa";
  p.Kid2 = "kbbbbbbbbbbbbbbbbbbbbbbbbbb";
  p.SSOLock = SSOLockHash("https://idp.example.com", "t1", "ana@example.com");
  return p;
}

TEST(JoinChallengeTest, StableAndBoundToEveryField) {
  JoinParams p = params();
  std::string c = JoinChallenge(p);
  // The challenge is a 32-byte digest and the same parameters give the same bytes.
  EXPECT_EQ(c.size(), 32u);
  EXPECT_EQ(JoinChallenge(params()), c);
  // Each lambda alters one field; the swap checks that Kid1 and Kid2 hold distinct positions in
  // the transcript.
  std::vector<void (*)(JoinParams&)> changes = {
      [](JoinParams& x) { x.Nonce += "x"; },
      [](JoinParams& x) { x.InviteHash = *HashCode("ABCD-1234-EFGK"); },
      [](JoinParams& x) { x.Org += "x"; },
      [](JoinParams& x) { x.Controller += "x"; },
      [](JoinParams& x) { x.Shown.Role = "tech"; },
      [](JoinParams& x) { x.Shown.Name = "Anna"; },
      [](JoinParams& x) { x.Shown.Approve = false; },
      [](JoinParams& x) { x.Kid1[1] = 'c'; },
      [](JoinParams& x) { x.Kid2.clear(); },
      [](JoinParams& x) { x.SSOLock.clear(); },
      [](JoinParams& x) { std::swap(x.Kid1, x.Kid2); },
  };
  for (std::size_t i = 0; i < changes.size(); ++i) {
    JoinParams q = params();
    changes[i](q);
    EXPECT_NE(JoinChallenge(q), c) << i;
  }
  // The transcript spelled out: empty Kid2 and lock still take their four zero bytes.
  JoinParams e = params();
  e.Kid2.clear();
  e.SSOLock.clear();
  // The tag is orvane/1/join, InviteHash goes in base64url, and Approve true is written as "1",
  // with the fields in this order.
  std::string want = base::Sha256(lp("orvane/1/join",
                                     {e.Nonce, base::Base64URLEncode(e.InviteHash), e.Org,
                                      e.Controller, "admin", "Ana", "1", e.Kid1, "", ""}));
  EXPECT_EQ(JoinChallenge(e), want);
}

TEST(SSOLockHashTest, PreferredNameIgnoresCase) {
  // The preferred name is lower-cased beyond ASCII too, É matching é; changing the tenant or
  // issuer changes the hash.
  EXPECT_EQ(SSOLockHash("https://i", "t", "Ana@Example.COM"), SSOLockHash("https://i", "t", "ana@example.com"));
  EXPECT_EQ(SSOLockHash("https://i", "t", "\u00C9MILE"), SSOLockHash("https://i", "t", "\u00E9mile"));
  EXPECT_NE(SSOLockHash("https://i", "t", "ana"), SSOLockHash("https://i", "t2", "ana"));
  EXPECT_NE(SSOLockHash("https://i", "t", "ana"), SSOLockHash("https://j", "t", "ana"));
  // The digest is 32 bytes even for one-character inputs.
  EXPECT_EQ(SSOLockHash("a", "b", "c").size(), 32u);
}

// Known answers worked out apart from this code: SHA-256 over the length-prefixed tag, issuer,
// tenant and lower-cased name. The person is part of the lock: another name is another hash.
TEST(SSOLockHashTest, KnownAnswersForEachPerson) {
  // One issuer for every case; the hex answers must only change if the transcript is meant to
  // change.
  const std::string issuer = "https://login.example.com/tenant-1/v2.0";
  struct Case {
    std::string tenant, user, hex;
  } cases[] = {
      {"tenant-1", "ana@example.com", "ab5a451520096ea845f322ca6e267d748f6e19eefc9680490da9820a77da859d"},
      {"tenant-1", "Ana@Example.COM", "ab5a451520096ea845f322ca6e267d748f6e19eefc9680490da9820a77da859d"},
      {"tenant-1", "bo@example.com", "435d05b292ce43978485deee12980137be8782ce9e6530947b7da85075d39f66"},
      {"tenant-1", "\u00C9MILE@example.com", "35cba21094b5ba42cffff1a5ff1b5b5c33769116792f0be9a2dd2bd9cfe6ea19"},
      {"tenant-2", "ana@example.com", "7b1073c282df2210619b1ca52ea661f0c3bb69d61904242a72479aaea8987f47"},
      {"", "", "30279c1af37fa07e7e89b6b6cecbbc241792c2451f39bfaea7d0b913ca26a47d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base::HexEncode(SSOLockHash(issuer, c.tenant, c.user)), c.hex) << c.tenant << " " << c.user;
  }
  EXPECT_NE(SSOLockHash(issuer, "tenant-1", "ana@example.com"), SSOLockHash(issuer, "tenant-1", "ana@example.co"));
  // The name is not trimmed: a dropped letter or a trailing space gives another hash.
  EXPECT_NE(SSOLockHash(issuer, "tenant-1", "ana"), SSOLockHash(issuer, "tenant-1", "ana "));
}

TEST(NewOrgRegisterChallengeTest, NFCAndHandleStandIn) {
  // An empty fourth argument hashes the same as the third, the fourth is NFC-normalised so a
  // combining accent matches the precomposed letter, and the fifth argument is bound.
  EXPECT_EQ(NewOrgRegisterChallenge("n", "ctl", "acme", "", "k1"),
            NewOrgRegisterChallenge("n", "ctl", "acme", "acme", "k1"));
  EXPECT_EQ(NewOrgRegisterChallenge("n", "ctl", "acme", "Cafe\u0301", "k1"),
            NewOrgRegisterChallenge("n", "ctl", "acme", "Caf\u00E9", "k1"));
  EXPECT_NE(NewOrgRegisterChallenge("n", "ctl", "acme", "Acme", "k1"),
            NewOrgRegisterChallenge("n", "ctl", "acme", "Acme", "k2"));
}

TEST(JoinStatements, Transcripts) {
  auto s = NewEd25519Signer();
  PublicKey k = s.Public();
  // The proof statement binds org, kid, algorithm name, base64url raw key and nonce under its own
  // tag; the proof-of-possession binds nonce and kid under another.
  EXPECT_EQ(JoinProofStatement("org_1", k, "n1"),
            lp("orvane/1/join-proof", {"org_1", k.Kid(), "ed25519", base::Base64URLEncode(k.Raw), "n1"}));
  EXPECT_EQ(JoinPoP("n2", k.Kid()), lp("orvane/1/join-pop", {"n2", k.Kid()}));
  EXPECT_EQ(DefaultAPIScope("abc"), "api://abc/.default");
}

TEST(JoinProofTest, PublicKey) {
  auto s = NewEd25519Signer();
  // Aggregate fields follow the wire order shown in WireForm: nonce_s, kid, alg, pub, sig,
  // computer, claims, home_sso.
  JoinProof p{"", s.Public().Kid(), "ed25519", base::Base64URLEncode(s.Public().Raw), "", "", "", false};
  ASSERT_TRUE(p.PublicKey());
  EXPECT_EQ(*p.PublicKey(), s.Public());

  JoinProof otherKid = p;
  otherKid.Kid = NewEd25519Signer().Public().Kid();
  // PublicKey() refuses with ErrInvalidPublicKey when the kid doesn't match the key, Pub isn't
  // base64url, or it decodes to the wrong length.
  EXPECT_TRUE(base::Is(otherKid.PublicKey().error(), ErrInvalidPublicKey));
  JoinProof badPub = p;
  badPub.Pub = "***";
  EXPECT_TRUE(base::Is(badPub.PublicKey().error(), ErrInvalidPublicKey));
  JoinProof short32 = p;
  short32.Pub = base::Base64URLEncode("short");
  EXPECT_TRUE(base::Is(short32.PublicKey().error(), ErrInvalidPublicKey));
  JoinProof rsa = p;
  rsa.Alg = "rsa";
  // An unknown algorithm gets its own message instead of ErrInvalidPublicKey.
  EXPECT_EQ(rsa.PublicKey().error().Message(), "protocol: unknown algorithm \"rsa\"");
}

TEST(JoinProofTest, WireForm) {
  JoinProof p{"ns", "kid1", "ed25519", "cHVi", "c2ln", "pc-1", R"({"b":1, "a":[2]})", true};
  std::string text = p.Marshal();
  // Claims is raw JSON embedded as written, spacing included, and it parses back equal.
  EXPECT_EQ(text,
            R"({"nonce_s":"ns","kid":"kid1","alg":"ed25519","pub":"cHVi","sig":"c2ln","computer":"pc-1","claims":{"b":1, "a":[2]},"home_sso":true})");
  auto back = ParseJoinProof(text);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, p);
  JoinProof bare{"", "k", "es256", "p", "", "", "", false};
  // Empty strings and a false home_sso are left out of the JSON.
  EXPECT_EQ(bare.Marshal(), R"({"kid":"k","alg":"es256","pub":"p"})");

  // ShownOf takes role, name and approve from the link; with no a field approve prints false.
  EXPECT_EQ(Marshal(ShownOf(*ParseInviteLink(kBase + "&r=tech&n=Bo"))),
            R"({"role":"tech","name":"Bo","approve":false})");
  JoinTech t{"k", "ed25519", "p", "s", "", ""};
  // Empty trailing JoinTech fields are omitted as well.
  EXPECT_EQ(t.Marshal(), R"({"kid":"k","alg":"ed25519","pub":"p","sig":"s"})");
  SSOProvider sp{"https://i", "c", DefaultAPIScope("c")};
  EXPECT_EQ(sp.Marshal(), R"({"issuer":"https://i","client_id":"c","api_scope":"api://c/.default"})");
}

}  // namespace
}  // namespace orvane::protocol
