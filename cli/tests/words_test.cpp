// Reading command lines against a verb table, showing answers in a terminal, and completion.
#include <gtest/gtest.h>

#include "cli/completion.h"
#include "cli/show.h"
#include "cli/words.h"
#include "control/command/command.h"

namespace orvane::cli {
namespace {

using adminclient::Arg;
using adminclient::VerbInfo;

std::vector<VerbInfo> table() {
  VerbInfo list{"device", "list", "List devices", {}, false, false, "viewer", false, "", false};
  VerbInfo set{"device", "set", "Change a device", {}, true, true, "admin", false, "", true};
  set.Args = {Arg{"device", "string", true, ""}, Arg{"zone", "string", false, ""},
              Arg{"quiet", "bool", false, ""}, Arg{"profiles", "list", false, ""}};
  VerbInfo intake{"grant", "intake show", "Who may offer", {}, false, false, "admin", false, "", false};
  VerbInfo intakeSet{"grant", "intake set", "Set who may offer", {}, true, false, "admin", false, "", false};
  intakeSet.Args = {Arg{"mode", "string", true, ""}, Arg{"version", "int", false, ""}};
  VerbInfo grant{"grant", "intake", "A verb that is a prefix of others", {}, false, false, "", false, "", false};
  VerbInfo me{"me", "show", "Who you are", {Arg{"org", "string", false, ""}}, false, false, "", false, "", false};
  VerbInfo odd{"we;ird", "l$(x)", "", {}, false, false, "", false, "", false};
  return {list, set, intake, intakeSet, grant, me, odd};
}

TEST(SplitLine, ReadsWhatCommandQuotePrints) {
  struct Case {
    std::string line;
    std::vector<std::string> words;
  } cases[] = {
      {"orvane device list", {"orvane", "device", "list"}},
      {"  orvane   device  set\t--device d1 ", {"orvane", "device", "set", "--device", "d1"}},
      {"orvane x y --name 'it''s'", {"orvane", "x", "y", "--name", "it's"}},
      {"orvane x y --name ''", {"orvane", "x", "y", "--name", ""}},
      {"orvane x y --name 'two words' --b=false", {"orvane", "x", "y", "--name", "two words", "--b=false"}},
      {"orvane x y --name '-dash'", {"orvane", "x", "y", "--name", "-dash"}},
  };
  for (const auto& c : cases) {
    auto got = SplitLine(c.line);
    ASSERT_TRUE(got) << c.line;
    EXPECT_EQ(*got, c.words) << c.line;
  }
  // Whatever the command model prints reads back as the same value.
  for (std::string v : {"a b", "it's", "", "-x", "@y", "ünï", "'''", "a''b"}) {
    auto got = SplitLine("--v " + command::Quote(v));
    ASSERT_TRUE(got) << v;
    ASSERT_EQ(got->size(), 2u) << v;
    EXPECT_EQ((*got)[1], v);
  }
  EXPECT_FALSE(SplitLine("orvane x --name 'open"));
}

TEST(FindVerb, NounVerbAndFlags) {
  auto t = table();
  auto p = FindVerb(t, {"device", "set", "--device", "d1", "--quiet", "--zone=", "--profiles", "a,b"});
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->Verb, "set");
  std::vector<command::Flag> want{{"device", "d1", false}, {"quiet", "true", false}, {"zone", "", true},
                                  {"profiles", "a,b", false}};
  EXPECT_EQ(p->Flags, want);

  // The longest verb the table knows wins; a verb that is a prefix of others still runs.
  auto longest = FindVerb(t, {"grant", "intake", "set", "--mode", "open"});
  ASSERT_TRUE(longest);
  EXPECT_EQ(longest->Verb, "intake set");
  auto prefix = FindVerb(t, {"grant", "intake"});
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->Verb, "intake");

  // Bool flags: bare is true, a following spelling is its value, "=false" is false.
  auto b = FindVerb(t, {"device", "set", "--quiet", "false", "--device", "d"});
  ASSERT_TRUE(b);
  EXPECT_EQ(b->Flags[0].Value, "false");
  auto b2 = FindVerb(t, {"device", "set", "--quiet=false"});
  ASSERT_TRUE(b2);
  EXPECT_EQ(b2->Flags[0].Value, "false");

  // --org: the verb's own flag where it takes one, else the org for the call.
  auto own = FindVerb(t, {"me", "show", "--org", "acme"});
  ASSERT_TRUE(own);
  EXPECT_EQ(own->Flags, (std::vector<command::Flag>{{"org", "acme", false}}));
  EXPECT_EQ(own->Org, "");
  auto tool = FindVerb(t, {"device", "list", "--org", "acme"});
  ASSERT_TRUE(tool);
  EXPECT_TRUE(tool->Flags.empty());
  EXPECT_EQ(tool->Org, "acme");
}

TEST(FindVerb, ErrorsNameWhatIsWrong) {
  auto t = table();
  struct Case {
    std::vector<std::string> words;
    std::string err;
  } cases[] = {
      {{}, "no command given: orvane --help lists them"},
      {{"--zone"}, "no command given: orvane --help lists them"},
      {{"devise", "list"}, "unknown command \"devise\": orvane --help lists the nouns"},
      {{"device"}, "orvane device needs a verb: orvane device --help lists them"},
      {{"device", "lst"}, "orvane device has no verb \"lst\": orvane device --help lists them"},
      {{"device", "set", "--colour", "red"}, "orvane device set has no --colour"},
      {{"device", "set", "--device"}, "--device needs a value"},
      {{"device", "set", "d1"}, "orvane device set takes flags only, not \"d1\""},
      {{"device", "list", "--org"}, "--org needs a value"},
  };
  for (const auto& c : cases) {
    auto p = FindVerb(t, c.words);
    ASSERT_FALSE(p) << c.err;
    EXPECT_EQ(p.error().Message(), c.err);
  }
  auto partial = FindVerb(t, {"grant"}, true);
  ASSERT_TRUE(partial);
  EXPECT_EQ(partial->Verb, "");
}

TEST(TakeOptions, TheToolsOwnOptionsAnywhere) {
  Options o;
  auto rest = TakeOptions({"--json", "device", "list", "--dry-run", "--profile", "/p.json", "-h"}, o);
  ASSERT_TRUE(rest);
  EXPECT_EQ(*rest, (std::vector<std::string>{"device", "list"}));
  EXPECT_TRUE(o.JSON);
  EXPECT_TRUE(o.DryRun);
  EXPECT_TRUE(o.Help);
  EXPECT_EQ(o.Profile, "/p.json");
  Options o2;
  EXPECT_FALSE(TakeOptions({"device", "list", "--profile"}, o2));
}

TEST(Readable, TablesRecordsAndValues) {
  auto rows = base::json::Value::parse(R"([{"id":"d1","name":"nas","up":true},{"id":"d2","n":1.5}])");
  EXPECT_EQ(Readable(rows), "ID  NAME  UP    N\nd1  nas   true\nd2              1.5\n");
  auto one = base::json::Value::parse(R"({"id":"d1","tags":["a","b"]})");
  EXPECT_EQ(Readable(one), "id    d1\ntags  [\"a\",\"b\"]\n");
  EXPECT_EQ(Readable(base::json::Value::parse("[]")), "");
  EXPECT_EQ(Readable(base::json::Value::parse("null")), "");
  EXPECT_EQ(Readable(base::json::Value::parse(R"("ok")")), "ok\n");
}

TEST(Visible, ControlCharactersNeverReachTheTerminal) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"a\x1b[31mred", "a\\x1b[31mred"},
      {"line\nbreak\r", "line\\x0abreak\\x0d"},
      {"del\x7f", "del\\x7f"},
      {"c1\xc2\x9b", "c1\\u{009b}"},
      {"bad\xff", "bad\\xff"},
      {"ünï", "ünï"},
  };
  for (const auto& c : cases) EXPECT_EQ(Visible(c.in), c.out) << c.in;
  auto row = base::json::Value::parse(R"([{"name":"x\u001b]0;pwn\u0007"}])");
  EXPECT_EQ(Readable(row).find('\x1b'), std::string::npos);
}

TEST(Completion, FromTheTableAndNeverUnsafeWords) {
  auto t = table();
  for (std::string shell : {"bash", "zsh"}) {
    std::string s = CompletionScript(shell, t);
    EXPECT_NE(s.find("complete -F _orvane orvane"), std::string::npos);
    EXPECT_NE(s.find("\"device\") words=\"list set\" ;;"), std::string::npos) << s;
    EXPECT_NE(s.find("\"grant intake\") words="), std::string::npos);
    EXPECT_NE(s.find("\"device set \"*) words=\"--device --dry-run --help --json --org --profile --profiles --quiet --zone\""),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("we;ird"), std::string::npos);
    EXPECT_EQ(s.find("$(x)"), std::string::npos);
  }
  EXPECT_NE(CompletionScript("zsh", t).find("#compdef orvane"), std::string::npos);
}

}  // namespace
}  // namespace orvane::cli
