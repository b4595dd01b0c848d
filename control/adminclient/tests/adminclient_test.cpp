// The client's pure pieces: argument readers, hashes, exit codes and record reading.
#include <gtest/gtest.h>

#include "control/adminclient/client.h"

namespace orvane::adminclient {
namespace {

// Set takes each value as raw JSON text, so a string argument must be written with its quotes, as
// in R"("hello")".
Args argsOf(std::initializer_list<std::pair<const char*, const char*>> raw) {
  Args a;
  for (const auto& [k, v] : raw) a.Set(k, v);
  return a;
}

// The readers are strict about type: Str of a number is "", Int of 1.5 or of a string is 0, and
// Bool of the string "true" is false. List takes a string array or a comma-separated string, but a
// mixed array or an empty string gives nothing. Has only checks presence, so an unparsable value
// still counts.
TEST(ArgsTest, Readers) {
  Args a = argsOf({{"s", R"("hello")"},
                   {"n", "42"},
                   {"neg", "-7"},
                   {"f", "1.5"},
                   {"b", "true"},
                   {"bs", R"("true")"},
                   {"arr", R"(["a","b"])"},
                   {"csv", R"("a,b")"},
                   {"mixed", R"(["a",1])"},
                   {"empty", R"("")"},
                   {"bad", "{not json"}});
  EXPECT_EQ(a.Str("s"), "hello");
  EXPECT_EQ(a.Str("n"), "");
  EXPECT_EQ(a.Str("missing"), "");
  EXPECT_EQ(a.Int("n"), 42);
  EXPECT_EQ(a.Int("neg"), -7);
  EXPECT_EQ(a.Int("f"), 0);
  EXPECT_EQ(a.Int("s"), 0);
  EXPECT_TRUE(a.Bool("b"));
  EXPECT_FALSE(a.Bool("bs"));
  EXPECT_FALSE(a.Bool("bad"));
  EXPECT_EQ(a.List("arr"), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(a.List("csv"), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(a.List("mixed").empty());
  EXPECT_TRUE(a.List("empty").empty());
  EXPECT_TRUE(a.List("missing").empty());
  EXPECT_TRUE(a.Has("bad"));
  EXPECT_FALSE(a.Has("missing"));
}

TEST(ArgsTest, ArgsOfEncodesEachValue) {
  auto a = ArgsOf({{"name", "x<y"}, {"n", 3}, {"on", true}, {"list", {"a", "b"}}});
  EXPECT_EQ(a.Raw().at("name"), R"("x\u003cy")");
  EXPECT_EQ(a.Raw().at("n"), "3");
  EXPECT_EQ(a.Raw().at("on"), "true");
  EXPECT_EQ(a.Raw().at("list"), R"(["a","b"])");
}

// The exact digests pin the hashing input, so any change to key order, compaction or escaping
// changes every hash, including the empty-arguments one.
TEST(HashTest, ArgsHashOfKnownArguments) {
  EXPECT_EQ(ArgsHash(Args{}), "RBNvo1WzZ4oRRq0W9-hknpT7T8If536DEMBg9hyq_4o");
  // Keys in byte order, raw values compacted with number text kept and <, > escaped.
  auto a = argsOf({{"n", " 1.50 "}, {"html", R"("<b>")"}, {"device", R"( "dev_1" )"}});
  EXPECT_EQ(ArgsJSON(a), R"({"device":"dev_1","html":"\u003cb\u003e","n":1.50})");
  EXPECT_EQ(ArgsHash(a), "r37O-EJ6NgmbSmw6G-zzCe8Rrdg47Ty8A9UM0xjB1Qc");
}

// Swapping the two items must change the digest, so item order is part of the transcript.
TEST(HashTest, BatchHashOfKnownItems) {
  std::vector<StepUpItem> items = {
      {"device suspend", ArgsHash(argsOf({{"device", R"("a")"}})), "ignored"},
      {"device resume", ArgsHash(Args{}), ""},
  };
  EXPECT_EQ(BatchHash(items), "b405d33f5c85c8cd141289aa69b63949d1e53dc04a8f2fe4dc56a37a5b3e3ea2");
  std::swap(items[0], items[1]);
  EXPECT_NE(BatchHash(items), "b405d33f5c85c8cd141289aa69b63949d1e53dc04a8f2fe4dc56a37a5b3e3ea2");
}

TEST(CompactTest, RawValues) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {R"( { "a" : [ 1 , 2.0 ] , "b" : "x y" } )", R"({"a":[1,2.0],"b":"x y"})"},
      {R"("a&b")", R"("a\u0026b")"},
      {"\"\xE2\x80\xA8\"", R"("\u2028")"},
      {R"("esc \" <")", R"("esc \" \u003c")"},
      {"12345678901234567890123", "12345678901234567890123"},
  };
  for (const auto& tc : cases) {
    auto got = CompactRaw(tc.in);
    ASSERT_TRUE(got) << tc.in;
    EXPECT_EQ(*got, tc.want);
  }
  EXPECT_FALSE(CompactRaw("{"));
  EXPECT_FALSE(CompactRaw(""));
}

// A "}" inside a string doesn't end the enclosing member, and each value keeps the text it was
// written with (-1.0e3 isn't rewritten). Handing an array to RawObject, or an object to RawArray,
// is an error.
TEST(RawTest, ObjectsAndArrays) {
  auto o = RawObject(R"({"a": {"x":[1,"}"]}, "b" :"q\"", "c":-1.0e3})");
  ASSERT_TRUE(o);
  EXPECT_EQ(o->at("a"), R"({"x":[1,"}"]})");
  EXPECT_EQ(o->at("b"), R"("q\"")");
  EXPECT_EQ(o->at("c"), "-1.0e3");
  auto a = RawArray(R"([ {"v":1} , "s", [2] ])");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, (std::vector<std::string>{R"({"v":1})", R"("s")", "[2]"}));
  EXPECT_FALSE(RawObject("[1]"));
  EXPECT_FALSE(RawArray("{}"));
}

// An empty code maps to 0 here, although ExitOf turns a failure with no code into 1 before it ever
// reaches ExitCode. Pending is 3, refusals and session or counter problems are 2, not_found is 4,
// conflicts are 5, and any unknown code is 1.
TEST(ExitCodeTest, Table) {
  struct Case {
    const char* code;
    int exit;
  };
  const Case cases[] = {{"", 0},
                        {"pending", 3},
                        {"refused", 2},
                        {"step_up", 2},
                        {"not_enabled", 2},
                        {"secret_found", 2},
                        {"session_idle", 2},
                        {"counter_stale", 2},
                        {"counter_replay", 2},
                        {"device_revoked", 2},
                        {"session_expired", 2},
                        {"session_revoked", 2},
                        {"not_found", 4},
                        {"conflict", 5},
                        {"name_taken", 5},
                        {"error", 1},
                        {"unreachable", 1},
                        {"something_new", 1}};
  for (const auto& tc : cases) EXPECT_EQ(ExitCode(tc.code), tc.exit) << tc.code;
}

// WindowSSO needs the JSON boolean true, so the string "true" fails. In BatchStatus an ok answer
// is "done" whatever its code. FromJSON rejects a non-object and an "ok" that isn't a boolean.
TEST(RecordTest, ResponseReading) {
  auto r = Response::FromJSON(*base::json::Parse(R"({"ok":false,"code":"step_up","error":"e","result":{"window_sso":true}})"));
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->OK);
  EXPECT_EQ(r->Code, "step_up");
  EXPECT_TRUE(WindowSSO(*r));
  EXPECT_EQ(BatchStatus(*r), "refused");
  r->Result = base::json::Value{{"window_sso", "true"}};
  EXPECT_FALSE(WindowSSO(*r));
  r->Code = "pending";
  EXPECT_EQ(BatchStatus(*r), "pending");
  r->OK = true;
  EXPECT_EQ(BatchStatus(*r), "done");
  EXPECT_FALSE(Response::FromJSON(*base::json::Parse("[1]")));
  EXPECT_FALSE(Response::FromJSON(*base::json::Parse(R"({"ok":"yes"})")));
}

// Marshalling and parsing again keeps the items, the SSO flag and the expiry. FromJSON rejects an
// "expires_at" that isn't RFC 3339 and an "items" that isn't an array.
TEST(RecordTest, TicketRoundTrip) {
  StepUpTicket t;
  t.Ticket = "stp_1";
  t.Challenge = "AAAA";
  t.ExpiresAt = "2026-12-15T08:00:00Z";
  t.Org = "org_x";
  t.Verb = "batch";
  t.ArgsHash = "h";
  t.SSO = true;
  t.Items = {{"device suspend", "h1", "s"}, {"device resume", "h2", ""}};
  auto back = StepUpTicket::FromJSON(*base::json::Parse(base::json::Marshal(t.ToJSON())));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Items, t.Items);
  EXPECT_TRUE(back->SSO);
  EXPECT_EQ(back->ExpiresAt, t.ExpiresAt);
  EXPECT_FALSE(StepUpTicket::FromJSON(*base::json::Parse(R"({"expires_at":"tomorrow"})")));
  EXPECT_FALSE(StepUpTicket::FromJSON(*base::json::Parse(R"({"items":{}})")));
}

// The expected text leaves out the false and empty verb-level fields and an argument's false
// "required", yet still writes an argument's empty "help".
TEST(RecordTest, VerbInfoRoundTrip) {
  VerbInfo v{"device", "set", "h", {{"device", "string", true, ""}, {"profiles", "list", false, "p"}},
             true, true, "admin", false, "", true};
  auto j = VerbInfoToJSON(v);
  EXPECT_EQ(base::json::Marshal(j),
            R"({"noun":"device","verb":"set","help":"h","args":[{"name":"device","type":"string","required":true,"help":""},{"name":"profiles","type":"list","help":"p"}],"write":true,"dry_run":true,"role":"admin","batch":true})");
  auto back = VerbInfoFromJSON(*base::json::Parse(base::json::Marshal(j)));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v);
}

}  // namespace
}  // namespace orvane::adminclient
