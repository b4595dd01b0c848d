/*
 * Tests how a passkey relying party is derived with CheckRP: an ID, an origin and a name, built
 * from a profile's API URL plus an optional rpID and origin. Each table case either gives the
 * expected ID and origin, or the error text that follows a shared prefix and must also match
 * ErrRP. Profile::RP is checked on its API and RPOrigin fields. SameAPI is checked in both
 * argument orders. A last test pins down what detail::ParseURL splits out and which strings
 * detail::IsIP accepts.
 */
#include "control/cliprofile/rp.h"

#include <gtest/gtest.h>

#include "control/cliprofile/profile.h"
#include "control/cliprofile/url.h"

using namespace orvane;
using namespace orvane::cliprofile;

namespace {

// Every CheckRP error message starts with this text, so the cases hold only the part after it.
const std::string kPrefix = "cliprofile: passkey relying party: ";

TEST(RP, Rules) {
  struct Case {
    std::string api, rpID, origin;
    std::string wantID, wantOrigin;  // on success
    std::string wantErr;             // after the prefix; empty for success
  };
  std::vector<Case> cases = {
      // The host itself, a parent of it, and a sub-domain origin pass.
      {"https://admin.orvane.example.com/v1", "", "", "admin.orvane.example.com",
       "https://admin.orvane.example.com", ""},
      {"https://admin.orvane.example.com", "Orvane.Example.com.", "", "orvane.example.com",
       "https://orvane.example.com", ""},
      {"https://admin.orvane.example.com", "example.com", "https://login.example.com", "example.com",
       "https://login.example.com", ""},
      {"https://ADMIN.orvane.example.com.:8443", "", "", "admin.orvane.example.com",
       "https://admin.orvane.example.com", ""},
      {"http://localhost:8080", "", "", "localhost", "https://localhost", ""},
      {"https://orvane.co.uk", "", "", "orvane.co.uk", "https://orvane.co.uk", ""},
      // No host.
      {"admin.example.com", "", "", "", "", "the profile's API \"admin.example.com\" has no host"},
      {"https://", "", "", "", "", "the profile's API \"https://\" has no host"},
      {"https://exa mple.com", "", "", "", "", "the profile's API \"https://exa mple.com\" has no host"},
      // IP addresses.
      {"https://10.0.0.1", "", "", "", "", "\"10.0.0.1\" is an IP address, and a passkey needs a domain"},
      {"https://[::1]:8443", "", "", "", "", "\"::1\" is an IP address, and a passkey needs a domain"},
      {"https://admin.example.com", "127.0.0.1", "", "", "",
       "\"127.0.0.1\" is an IP address, and a passkey needs a domain"},
      // Not the host or a parent.
      {"https://admin.example.com", "other.com", "", "", "",
       "\"other.com\" is neither the controller's host (admin.example.com) nor a parent of it"},
      {"https://admin.example.com", "min.example.com", "", "", "",
       "\"min.example.com\" is neither the controller's host (admin.example.com) nor a parent of it"},
      // At or above a public suffix.
      {"https://admin.example.com", "com", "", "", "",
       "\"com\" is at or above a public suffix (the registrable domain is \"example.com\")"},
      {"https://orvane.github.io", "github.io", "", "", "",
       "\"github.io\" is at or above a public suffix (the registrable domain is \"orvane.github.io\")"},
      {"https://orvane.co.uk", "co.uk", "", "", "",
       "\"co.uk\" is at or above a public suffix (the registrable domain is \"orvane.co.uk\")"},
      {"https://co.uk", "", "", "", "",
       "\"co.uk\" is at or above a public suffix (the registrable domain is \"\")"},
      // Origins that aren't exactly https://<host>.
      {"https://a.example.com", "", "https://a.example.com:443", "", "",
       "origin \"https://a.example.com:443\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https://a.example.com/", "", "",
       "origin \"https://a.example.com/\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https://a.example.com/login", "", "",
       "origin \"https://a.example.com/login\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https://a.example.com?", "", "",
       "origin \"https://a.example.com?\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https://a.example.com#", "", "",
       "origin \"https://a.example.com#\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https://a.example.com?x=1", "", "",
       "origin \"https://a.example.com?x=1\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "http://a.example.com", "", "",
       "origin \"http://a.example.com\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https://me@a.example.com", "", "",
       "origin \"https://me@a.example.com\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      {"https://a.example.com", "", "https:a.example.com", "", "",
       "origin \"https:a.example.com\" must be exactly https://<host> (no user, port, path, query or fragment)"},
      // An origin off the rpId.
      {"https://a.example.com", "", "https://example.com", "", "",
       "origin \"https://example.com\" isn't on the rpId a.example.com or a name under it"},
      {"https://a.example.com", "", "https://evil-a.example.com", "", "",
       "origin \"https://evil-a.example.com\" isn't on the rpId a.example.com or a name under it"},
  };
  for (const auto& c : cases) {
    // Only the three strings are passed in, so each case depends on nothing but its own row.
    auto rp = CheckRP(c.api, c.rpID, c.origin);
    if (c.wantErr.empty()) {
      // ASSERT stops the case before rp-> is read on a failed result, and prints the inputs with
      // the error message.
      ASSERT_TRUE(rp) << c.api << " " << c.rpID << " " << c.origin << ": " << rp.error().Message();
      EXPECT_EQ(rp->ID, c.wantID) << c.api;
      EXPECT_EQ(rp->Origin, c.wantOrigin) << c.api;
      // The name is "Orvane" in every success case, whatever the inputs.
      EXPECT_EQ(rp->Name, "Orvane");
    } else {
      ASSERT_FALSE(rp) << c.api << " " << c.rpID << " " << c.origin;
      // The whole message is compared, so the prefix and the quoting of each value are both fixed
      // by the test.
      EXPECT_EQ(rp.error().Message(), kPrefix + c.wantErr);
      // Besides the text, the error must be recognised as ErrRP, so callers can tell it apart by
      // kind.
      EXPECT_TRUE(base::Is(rp.error(), ErrRP));
    }
  }
}

// Only API and RPOrigin are set. The rpId stays the API host, and a console origin one label below
// it is accepted.
TEST(RP, OnAProfile) {
  Profile p;
  p.API = "https://admin.orvane.example.com";
  p.RPOrigin = "https://console.admin.orvane.example.com";
  auto rp = p.RP();
  ASSERT_TRUE(rp) << rp.error().Message();
  EXPECT_EQ(rp->ID, "admin.orvane.example.com");
  EXPECT_EQ(rp->Origin, "https://console.admin.orvane.example.com");
}

// Going by these cases, SameAPI ignores case in the scheme and host and one trailing slash. Path
// case, doubled slashes, ports and the scheme itself still count. Two strings that don't parse are
// equal only as identical text.
TEST(SameAPI, Comparison) {
  struct Case {
    std::string a, b;
    bool same;
  };
  std::vector<Case> cases = {
      {"https://admin.example.com/v1", "HTTPS://Admin.Example.COM/v1/", true},
      {"https://admin.example.com", "https://admin.example.com/", true},
      {"https://admin.example.com/V1", "https://admin.example.com/v1", false},
      {"https://admin.example.com/v1//", "https://admin.example.com/v1", false},
      {"https://admin.example.com:8443", "https://admin.example.com", false},
      {"http://admin.example.com", "https://admin.example.com", false},
      {"https://a b", "https://a b", true},   // neither parses: identical texts
      {"https://a b", "https://A b", false},
      {"https://a b", "https://a.example.com", false},
  };
  for (const auto& c : cases) {
    // Checked in both orders to show the comparison is symmetric.
    EXPECT_EQ(SameAPI(c.a, c.b), c.same) << c.a << " vs " << c.b;
    EXPECT_EQ(SameAPI(c.b, c.a), c.same) << c.b << " vs " << c.a;
  }
}

TEST(URL, Parts) {
  // The scheme is lower-cased, but Host keeps its case and port. Hostname and Port split Host, the
  // path has %20 decoded to a blank, and the user and password only set HasUser.
  auto u = detail::ParseURL("HTTPS://me:pw@Host.example.com:8443/a%20b?q=1#frag");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->Scheme, "https");
  EXPECT_TRUE(u->HasUser);
  EXPECT_EQ(u->Host, "Host.example.com:8443");
  EXPECT_EQ(u->Hostname(), "Host.example.com");
  EXPECT_EQ(u->Port(), "8443");
  EXPECT_EQ(u->Path, "/a b");
  EXPECT_EQ(u->RawQuery, "q=1");
  EXPECT_EQ(u->Fragment, "frag");

  // Hostname drops the brackets of an IPv6 literal, and Port reads the digits after the closing
  // bracket.
  auto v6 = detail::ParseURL("https://[fe80::1]:80/x");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Hostname(), "fe80::1");
  EXPECT_EQ(v6->Port(), "80");

  // These fail in turn on a non-numeric port, a bad percent escape, a control character, and a
  // colon with no scheme before it.
  EXPECT_FALSE(detail::ParseURL("https://host:port/"));
  EXPECT_FALSE(detail::ParseURL("https://a.com/%zz"));
  EXPECT_FALSE(detail::ParseURL("https://a.com/\n"));
  EXPECT_FALSE(detail::ParseURL(":nothing"));
  // IPv4 in dotted form and IPv6, including the IPv4-mapped form, are accepted. "1.2.3" is too
  // short for inet_pton's four-part IPv4 form.
  EXPECT_TRUE(detail::IsIP("192.168.1.1"));
  EXPECT_TRUE(detail::IsIP("::ffff:1.2.3.4"));
  EXPECT_FALSE(detail::IsIP("1.2.3"));
  EXPECT_FALSE(detail::IsIP("example.com"));
}

}  // namespace
