#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "control/base/error.h"
#include "control/base/json.h"
#include "control/redact/redact.h"

using namespace orvane;
using redact::Kind;

namespace {

redact::Redactor fresh() { return redact::New({}); }

struct Case {
  const char* name;
  std::string in;
  std::string want;
};

// msg="{\"password\":\"<value>\"}": JSON inside a log line's quoted value.
std::string escaped(std::string_view value) {
  return "msg=\"{\\\"password\\\":\\\"" + std::string(value) + "\\\"}\"";
}

// Each case runs on its own Redactor, so tokens start at 1.
std::vector<Case> cases() {
  const std::string pem =
      "-----BEGIN RSA PRIVATE KEY-----\nMIIEowIBAAKCAQEA7bq1\nabcd+/==\n"
      "-----END RSA PRIVATE KEY-----";
  return {
      // Secrets.
      {"pem block", "key:\n" + pem + "\ndone", "key:\n[removed:pem]\ndone"},
      {"pem cut off", "k=\"-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBg\\nkqhkiG9w0",
       "k=\"[removed:pem]"},
      {"authorization header", "Authorization: Basic dXNlcjpwYXNz\nnext",
       "Authorization: [removed:authorization]\nnext"},
      {"proxy authorization json", R"({"Proxy-Authorization": "Negotiate YII="})",
       R"({"Proxy-Authorization": "[removed:authorization]"})"},
      {"cookie", "Set-Cookie: sid=31d4d96e407aad42; Path=/\r\n",
       "Set-Cookie: [removed:cookie]\r\n"},
      {"bearer words", "sent bearer abcDEF123456._~+/-== to it", "sent bearer [removed:bearer] to it"},
      {"bearer key", R"({"bearer":"abcdefgh"})", R"({"bearer":"[removed:bearer]"})"},
      {"jwt", "tok eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0In0.sig_part-1 end",
       "tok [removed:jwt] end"},
      {"jwt with short tail stays", "eyJhbGciOiJIUzI1NiJ9.a1b", "eyJhbGciOiJIUzI1NiJ9.a1b"},
      {"github classic", "ghp_ABCDEFGHIJKLMNOPQRSTUVWXYZabcdef0123 used",
       "[removed:github-token] used"},
      {"github fine grained", "github_pat_11ABCDEFG0123456789_abcdefghijklmnop",
       "[removed:github-token]"},
      {"aws key id", "id AKIAIOSFODNN7EXAMPLE ok", "id [removed:aws-key] ok"},
      {"aws key inside a word stays", "xAKIAIOSFODNN7EXAMPLE", "xAKIAIOSFODNN7EXAMPLE"},
      {"slack", "xoxb-1234567890-abcdefghij", "[removed:slack-token]"},
      {"api key", "OPENAI sk-proj_abcdefghijklmnopqrstuv", "OPENAI [removed:api-key]"},
      {"url with credentials and sas",
       "get https://alice:s3cret@files.example.com/c/b.bin?sv=2022&sig=abc%2Fdef&se=2030 done",
       "get https://user-1:[removed:url-password]@host-1/c/b.bin?[removed:sas] done"},
      {"url query", "see https://docs.example.com/search?q=why).",
       "see https://host-1/search?[removed:url-query])."},
      {"url fragment only at end stays", "https://github.com/x?", "https://github.com/x?"},
      {"orvane invite", "open orvane://invite?c=ABCD&o=acme now",
       "open orvane://invite?[removed:invite-link] now"},
      {"join host", "https://join.example.net/Xy12ab", "https://host-1/[removed:invite-link]"},
      {"invite path", "https://app.example.com/invite/abc123?x=1",
       "https://host-1/invite/[removed:invite-link]"},
      {"invite query", "https://app.example.com/enroll?code=1", "https://host-1/enroll?[removed:invite-link]"},
      {"bare sas", "blob?sv=2021-08-06&ss=b&sp=r&sig=Zm9vYmFy&se=2030", "blob?[removed:sas]"},
      {"sas without sig stays", "sv=2021&sp=r", "sv=2021&sp=r"},
      {"structured json object", R"({"client_secret": {"a": "}", "b": [1, 2]}, "n": 1})",
       R"({"client_secret": "[removed:secret-kv]", "n": 1})"},
      {"structured list unbalanced", "password: [one, two", "password: \"[removed:secret-kv]\""},
      {"yaml block scalar",
       "db:\n  password: |\n    line one\n\n    line two\n  port: 5432\n",
       "db:\n  password: [removed:secret-kv]\n  port: 5432\n"},
      {"session id", "cookie-less sessionId=abc123def then", "cookie-less sessionId=[removed:session] then"},
      {"sid json", R"({"sid": "0123456789"})", R"({"sid": "[removed:session]"})"},
      {"passkey id", R"(allowCredentials: ["AbCdEfGh12345678"])",
       R"(allowCredentials: ["[removed:passkey-id]"])"},
      {"quoted secret", R"(api_key = 'sk_live_short' and password="")",
       R"(api_key = '[removed:secret-kv]' and password="")"},
      {"bare secret", "login password=hunter2, token=abc;", "login password=[removed:secret-kv], token=[removed:secret-kv];"},
      {"bare secret holding an ampersand", "login password=Tr0ub4dor&3xyz next",
       "login password=[removed:secret-kv] next"},
      {"ampersands inside a secret", "pwd=a&b&c9 x", "pwd=[removed:secret-kv] x"},
      {"query parameters after a secret stay", "?user_id=7&password=s3cret&lang=en&x",
       "?user_id=7&password=[removed:secret-kv]&lang=en&x"},
      {"a shell's && after a secret stays", "export TOKEN=abc123 && run", "export TOKEN=[removed:secret-kv] && run"},
      {"secret after blanks", "login password hunter2secret ok", "login password [removed:secret-kv] ok"},
      {"secret after blanks with an ampersand", "Password\tTr0ub4dor&3xyz", "Password\t[removed:secret-kv]"},
      {"token after blanks", "using token 9f8e7d6c5b4a for", "using token [removed:secret-kv] for"},
      {"enrol code", "code K7QX-2M9P-ZT4W given", "code [removed:enrol-code] given"},
      {"enrol code needs a digit", "ABCD-EFGH-IJKL", "ABCD-EFGH-IJKL"},
      {"random run", "blob q8Zt3mX9vB2kLp7RwY4nHs6JdF1gTc5VeQ0aUo8i end",
       "blob [removed:high-entropy] end"},
      {"repeated run stays", std::string(40, 'A') + "a1", std::string(40, 'A') + "a1"},
      {"path run stays", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6/Abc9", "/usr/lib/x86_64-linux-gnu/libstdc++.so.6/Abc9"},
      // An escaped string in a text that isn't all UTF-8: quotes pair by bytes, wherever the stray
      // byte is (one inside a string written back becomes \ufffd, as a JSON string must have it).
      {"escaped string after a stray byte", "\x8A " + escaped("x"), "\x8A " + escaped("[removed:secret-kv]")},
      {"escaped string before a stray byte", escaped("x") + " \x8A", escaped("[removed:secret-kv]") + " \x8A"},
      {"stray byte inside an escaped string, before the secret",
       "msg=\"\x8A" R"({\"password\":\"x\"}")",
       R"(msg="\ufffd{\"password\":\"[removed:secret-kv]\"}")"},
      {"stray byte inside an escaped string, after the secret",
       R"(msg="{\"password\":\"x\"})" "\x8A\"",
       R"(msg="{\"password\":\"[removed:secret-kv]\"}\ufffd")"},
      {"stray byte in a string before the escaped one", "a \"\\\x8A\" b " + escaped("x"),
       "a \"\\\x8A\" b " + escaped("[removed:secret-kv]")},
      {"multi-byte characters next to the quotes, a stray byte after",
       "\xC3\xA9\"\xC3\xA9{\\\"password\\\":\\\"x\\\"}\xE2\x82\xAC\"\xE2\x82\xAC \xFF",
       "\xC3\xA9\"\xC3\xA9{\\\"password\\\":\\\"[removed:secret-kv]\\\"}\xE2\x82\xAC\"\xE2\x82\xAC \xFF"},

      // Identifiers.
      {"same host same token", "web01.corp.example.com then web01.corp.example.com, db.example.org.",
       "host-1 then host-1, host-2."},
      {"addresses", "10.1.2.3 127.0.0.1 8.8.8.8 100.64.0.1 v1.2.3.4 192.168.0.9",
       "10.1.2.3 127.0.0.1 ip-1 ip-2 v1.2.3.4 192.168.0.9"},
      {"mapped ipv6 shares the ipv4 token", "::ffff:8.8.8.8 and 8.8.8.8", "ip-1 and ip-1"},
      {"ipv6", "peer [2001:db8::1]:443 fe80::1 ::1 fd00::5", "peer [ip-1]:443 fe80::1 ::1 ip-2"},
      {"times are not addresses", "at 12:34:56 and 1.2.3.4.5", "at 12:34:56 and 1.2.3.4.5"},
      {"mac", "00:00:00:00:00:00 3c:22:fb:12:34:56 3C-22-FB-12-34-56 3c22.fb12.3456",
       "00:00:00:00:00:00 mac-1 mac-1 mac-1"},
      {"symbols and files stay", "fmt.Println README.md main.go config.yaml os.Exit",
       "fmt.Println README.md main.go config.yaml os.Exit"},
      {"two-letter exception with three labels", "a.b.md and corp.example.de", "host-1 and host-2"},
      {"kept host", "https://github.com/org/repo and api.github.com", "https://github.com/org/repo and api.github.com"},
      {"email", "mail Jane.Doe@Example.com or jane.doe@example.com", "mail user-1 or user-1"},
      {"windows user path", R"(C:\Users\John Smith\AppData and C:\\Users\\jdoe\\x)",
       R"(C:\Users\user-1\AppData and C:\\Users\\user-2\\x)"},
      {"kept profile folder", R"(C:\Users\Public\Desktop)", R"(C:\Users\Public\Desktop)"},
      {"unix home", "open /home/jdoe/.config and /Users/ann", "open /home/user-1/.config and /Users/user-2"},
      {"unc host", R"(copy \\fileserver\share\x)", R"(copy \\host-1\share\x)"},
      {"json pair", R"({"hostname": "DESKTOP-7Q2", "org_slug": "acme", "user": "-x"})",
       R"({"hostname": "host-1", "org_slug": "org-1", "user": "user-1"})"},
      {"key equals", "connect host=db01 user=\"sam\" port=5", "connect host=host-1 user=\"user-1\" port=5"},
      {"event log", "Account Name:\t\tjdoe\nAccount Domain:\t\tACME\nWorkstation Name:\t-\n",
       "Account Name:\t\tuser-1\nAccount Domain:\t\torg-1\nWorkstation Name:\t-\n"},
      {"markers are never masked", "host: host-3 user=user-1", "host: host-3 user=user-1"},
      {"a marker's start inside a value", "host=x[removed:secret-kv] user=y[removed:Z]",
       "host=host-1] user=user-1]"},
      {"removed values stay removed",
       "Authorization: [removed:authorization]\nallowCredentials: [removed:passkey-id]",
       "Authorization: [removed:authorization]\nallowCredentials: [removed:passkey-id]"},
  };
}

TEST(Redactor, Cases) {
  for (const auto& c : cases()) {
    auto r = fresh();
    EXPECT_EQ(r.String(c.in), c.want) << c.name;
  }
}

// Forms that every environment file, shell history and service log holds.
TEST(Redactor, LongerKeysFlagsAndVendorTokens) {
  const std::string sendgrid =
      "SG." + std::string("aB3dE5gH7jK9mN1pQ3sT5v") + "." + "wX7zA9cE1gI3kM5oQ7sU9wY1aC3eG5iK7mO9qS1uW3y";
  const std::string age =
      "AGE-SECRET-KEY-1" + std::string("QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7LQPZRY9X8GF2TVDW0S3JN54KHCE");
  Case cases[] = {
      // A secret key closing a longer name.
      {"env password", "DB_PASSWORD=hunter2 next", "DB_PASSWORD=[removed:secret-kv] next"},
      {"env token", "export GITHUB_TOKEN=abc123", "export GITHUB_TOKEN=[removed:secret-kv]"},
      {"yaml api key", "MY_API_KEY: \"k3y-value\"", "MY_API_KEY: \"[removed:secret-kv]\""},
      {"aws secret", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
       "AWS_SECRET_ACCESS_KEY=[removed:secret-kv]"},
      {"json pair", R"({"db_password": "x", "n": 1})", R"({"db_password": "[removed:secret-kv]", "n": 1})"},
      {"dotted key", "spring.datasource.password=pw", "spring.datasource.password=[removed:secret-kv]"},
      {"structured", "smtp-password: [a, b]\nport: 25", "smtp-password: \"[removed:secret-kv]\"\nport: 25"},
      {"block scalar", "SSH_PRIVATE_KEY: |\n  line one\n  line two\nnext: 1",
       "SSH_PRIVATE_KEY: [removed:secret-kv]\nnext: 1"},
      // Command-line flags.
      {"long flag spaced", "mysql -u root --password hunter2 -h db",
       "mysql -u root --password [removed:secret-flag] -h db"},
      {"long flag equals", "app --password=hunter2", "app --password=[removed:secret-kv]"},
      {"prefixed flag", "app --client-secret abc --verbose", "app --client-secret [removed:secret-flag] --verbose"},
      {"quoted flag", "wget --http-password 'pa ss' x", "wget --http-password '[removed:secret-flag]' x"},
      {"single dash flag", "vault -token s.abcdef run", "vault -token [removed:secret-flag] run"},
      {"openssl passin", "openssl rsa -in k.pem -passin pass:hunter2 -out x",
       "openssl rsa -in k.pem -passin [removed:secret-flag] -out x"},
      {"mysql glued", "mysqldump -uroot -pS3cr3t app > a.sql", "mysqldump -uroot -p[removed:secret-flag] app > a.sql"},
      {"mysql glued quoted", "mysql -h db -p'pa ss' app", "mysql -h db -p'[removed:secret-flag]' app"},
      {"sshpass", "sshpass -p hunter2 ssh box", "sshpass -p [removed:secret-flag] ssh box"},
      {"redis", "redis-cli -h cache -a s3cret ping", "redis-cli -h cache -a [removed:secret-flag] ping"},
      {"docker login", "docker login -u me -p s3cret reg", "docker login -u me -p [removed:secret-flag] reg"},
      {"7z", "7z a -pS3cret out.7z", "7z a -p[removed:secret-flag] out.7z"},
      {"curl user", "curl -u alice:s3cret https://api.github.com/user",
       "curl -u user-1:[removed:secret-flag] https://api.github.com/user"},
      {"curl long quoted", "curl -s --user \"bob:pa ss\" -X GET", "curl -s --user \"user-1:[removed:secret-flag]\" -X GET"},
      {"curl glued", "curl -ualice:pw1 x", "curl -uuser-1:[removed:secret-flag] x"},
      // Published token forms.
      {"gitlab pat", "glpat-AbCdEfGhIjKlMnOpQrSt used", "[removed:gitlab-token] used"},
      {"gitlab trigger", "glptt-0123456789abcdef0123456789abcdef01234567", "[removed:gitlab-token]"},
      {"twilio", "sid SK0123456789abcdef0123456789abcdef.", "sid [removed:twilio-key]."},
      {"sendgrid", "key " + sendgrid + " end", "key [removed:sendgrid-key] end"},
      {"slack app", "xapp-1-A0123456789-1234567890123-abcdef", "[removed:slack-token]"},
      {"slack webhook", "post https://hooks.slack.com/services/T0000/B0000/XXXXXXXXXXXXXXXX ok",
       "post [removed:slack-webhook] ok"},
      {"npm", "//registry.npmjs.org/:_authToken=npm_abcdefghijklmnopqrstuvwxyz0123456789",
       "//host-1/:_authToken=[removed:npm-token]"},
      {"npmrc auth", "//npm.example.com/:_authToken=abc123", "//host-1/:_authToken=[removed:secret-kv]"},
      {"pypi", "pypi-AgEIcHlwaS5vcmcCJDAwMDAwMDAwLTAwMDAtMDAwMC0wMDAwLTAwMDAwMDAwMDAwMAACKlsz",
       "[removed:pypi-token]"},
      {"stripe", "sk_live_abcdefghijklmnopqrstuvwx", "[removed:stripe-key]"},
      {"google", "AIzaSyA-abcdefghijklmnopqrstuvwxyz01234", "[removed:google-api-key]"},
      {"age", age, "[removed:age-key]"},
      {"hugging face", "hf_abcdefghijklmnopqrstuvwxyzABCDEFGH", "[removed:huggingface-token]"},
  };
  for (const auto& c : cases) {
    auto r = fresh();
    EXPECT_EQ(r.String(c.in), c.want) << c.name;
  }
}

// Ordinary diagnostics near the new forms: nothing in them is a secret.
TEST(Redactor, OrdinaryTextNearTheNewFormsStays) {
  const char* kept[] = {
      "PASSWORD_MIN_LENGTH=12",
      "token_count=5 max_tokens=100",
      "db_password_file=/run/secrets/db",
      "mkdir -p /var/lib/orvane && ssh -p 2222 box",
      "docker run -p 8080:80 nginx",
      "curl -u alice https://api.github.com/user",
      "mysql -p -h db app",
      "app --password-file /run/pw --verbose",
      "npm_config_cache=/tmp/npm",
      "SKU 42 in stock; skills: go, c++",
      "a key-value store",
      "password reset requested by the admin",
      "token expired; password changed",
      "the password is wrong",
      "pwd /var/lib/app2",
      "token --help2",
      "secret 12345",
      "SK0123456789abcdef0123456789abcdef01234567",
      "Setting up libsecret-1-0:amd64 (0.20.5-3) ...",
      "status installed gnupg-agent:all 2.2.40-1.1",
  };
  for (const char* k : kept) {
    auto r = fresh();
    EXPECT_EQ(r.String(k), k);
  }
}

TEST(Redactor, FieldWithALongerSecretKey) {
  auto r = fresh();
  EXPECT_EQ(r.Field("DB_PASSWORD", "x"), "[removed:secret-kv]");
  EXPECT_EQ(r.Field("app.api-key", "x"), "[removed:secret-kv]");
  EXPECT_EQ(r.Field("session_token", "abcdef"), "[removed:session]");
  EXPECT_EQ(r.Field("password_policy", "strict"), "strict");
}

TEST(Redactor, EscapedJsonInsideALogLineStaysValid) {
  auto r = fresh();
  std::string line =
      R"(level=info msg="{\"user\":\"x\",\"password\":\"hunter2\",\"note\":\"a\\tb\"}" done)";
  std::string out = r.String(line);
  EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
  auto q1 = out.find("msg=") + 4;
  auto q2 = out.rfind("\" done");
  auto outer = base::json::Parse(out.substr(q1, q2 - q1 + 1));
  ASSERT_TRUE(outer.has_value()) << out;
  auto inner = base::json::Parse(outer->get<std::string>());
  ASSERT_TRUE(inner.has_value()) << out;
  EXPECT_EQ((*inner)["password"], "[removed:secret-kv]");
  EXPECT_EQ((*inner)["note"], "a\tb");
  EXPECT_EQ(r.Summary().Removed.at("secret-kv"), 1);
}

TEST(Redactor, TokensAreStableAcrossCallsAndCountOccurrences) {
  auto r = fresh();
  EXPECT_EQ(r.String("web.example.com"), "host-1");
  EXPECT_EQ(r.Field("hostname", "WEB.example.com."), "host-1");
  EXPECT_EQ(r.String("db.example.com"), "host-2");
  auto s = r.Summary();
  EXPECT_EQ(s.Masked[0], (std::pair<std::string, int>{"host", 3}));
}

TEST(Redactor, UnmaskedKindStaysButSecretsGo) {
  auto kinds = redact::ParseKinds(" Host, ,host");
  ASSERT_TRUE(kinds.has_value());
  ASSERT_EQ(kinds->size(), 1u);
  redact::Options o;
  o.Unmask = *kinds;
  auto r = redact::New(o);
  EXPECT_EQ(r.String("web.example.com password=pw1 8.8.8.8"),
            "web.example.com password=[removed:secret-kv] ip-1");
  auto s = r.Summary();
  EXPECT_EQ(s.Unmasked, std::vector<std::string>{"host"});
  EXPECT_EQ(s.ToJSON().dump(),
            R"({"masked":{"host":0,"ip":1,"mac":0,"org":0,"user":0},"removed":{"secret-kv":1},"unmasked":["host"]})");
}

TEST(ParseKinds, RefusesSecretsAndKeepsOrder) {
  auto bad = redact::ParseKinds("ip,secret");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(),
            "redact: unknown kind \"secret\" (want host, ip, user, org or mac; secrets can never "
            "be unmasked)");
  auto ok = redact::ParseKinds("mac, IP ,user,mac");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, (std::vector<Kind>{Kind::kMac, Kind::kIP, Kind::kUser}));
  EXPECT_TRUE(redact::ParseKinds("")->empty());
}

TEST(Redactor, ReserveContinuesAboveExistingTokens) {
  auto r = fresh();
  r.Reserve("seen host-7 and ip-2, not xhost-9");
  EXPECT_EQ(r.String("a.example.com 8.8.4.4"), "host-8 ip-3");
}

TEST(Redactor, OverlayNetworksAreAlwaysMasked) {
  auto net = redact::ParsePrefix("10.42.0.0/16");
  ASSERT_TRUE(net.has_value());
  redact::Options o;
  o.Networks = {*net};
  auto r = redact::New(o);
  EXPECT_EQ(r.String("10.42.1.9 10.1.2.3"), "ip-1 10.1.2.3");
  EXPECT_FALSE(redact::ParsePrefix("10.0.0.0/33").has_value());
  EXPECT_FALSE(redact::ParsePrefix("10.0.0.0").has_value());
}

TEST(Redactor, KnownNamesLongestFirstStandingAlone) {
  redact::Options o;
  o.Known = {{Kind::kOrg, {"Acme", "acme corp", " x "}}, {Kind::kUser, {"jsmith"}}};
  auto r = redact::New(o);
  EXPECT_EQ(r.String("Acme Corp and ACME, not acme_co or acme-x; jsmith!"),
            "org-1 and org-2, not acme_co or acme-x; user-1!");
}

TEST(Redactor, FieldByKey) {
  auto r = fresh();
  struct F {
    const char* key;
    std::string value, want;
  } fields[] = {
      {"Password", "p", "[removed:secret-kv]"},
      {"client-secret", "x", "[removed:secret-kv]"},
      {"SessionToken", "abc", "[removed:session]"},
      {"sid", "abc", "[removed:session]"},
      {"rawId", "AAAA", "[removed:passkey-id]"},
      {"Set-Cookie", "a=b", "[removed:cookie]"},
      {"authorization", "Basic x", "[removed:authorization]"},
      {"Device-Name", "kiosk 3", "host-1"},
      {"owner", "8.8.8.8", "ip-1"},
      {"org", "", ""},
      {"message", "reached 8.8.8.8 from kiosk 3", "reached ip-1 from kiosk 3"},
  };
  for (const auto& f : fields) EXPECT_EQ(r.Field(f.key, f.value), f.want) << f.key;
}

TEST(Redactor, AnyScrubsTreesAndKeys) {
  auto r = fresh();
  auto in = base::json::Parse(
      R"({"token":"abc","hosts":["a.example.com",{"hostname":"a.example.com"}],"n":5,"ok":true,)"
      R"("x":null,"8.8.8.8":"seen"})");
  ASSERT_TRUE(in.has_value());
  auto out = r.Any(*in);
  EXPECT_EQ(base::json::Marshal(out),
            R"({"hosts":["host-1",{"hostname":"host-1"}],"ip-1":"seen","n":5,"ok":true,)"
            R"("token":"[removed:secret-kv]","x":null})");
}

TEST(Redactor, HugeTextIsCutOnACharacterBoundary) {
  auto r = fresh();
  std::string big(1048575, 'a');
  big += "\xC3\xA9tail";  // a two-byte letter straddling the limit
  std::string out = r.String(big);
  EXPECT_EQ(out, std::string(1048575, 'a') + " [truncated]");
}

}  // namespace
