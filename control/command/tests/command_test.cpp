/*
 * Table tests for the command model over a small verb table. They cover New's choice of row, the
 * printed line and first error for many flag combinations, Encode's output for each type, the
 * arguments a Request carries, and string escaping. Each command case is checked twice, through
 * String and through Err via errOf, so one case fixes both what is printed and which error wins.
 */
#include <gtest/gtest.h>

#include "control/command/command.h"

using namespace orvane;
using namespace orvane::command;
using adminclient::Arg;

namespace {

// The "device set" verb has one argument of each type. Two "dup" rows differ only in Help, so the
// first-match rule of New can be seen.
std::vector<VerbInfo> table() {
  VerbInfo dev;
  dev.Noun = "device";
  dev.Verb = "set";
  dev.Write = true;
  // id is required and must be given. org is also marked required, but encodeArgs skips it, so it
  // never has to appear.
  dev.Args = {Arg{"id", "string", true, ""},   Arg{"count", "int", false, ""},
              Arg{"on", "bool", false, ""},    Arg{"tags", "list", false, ""},
              Arg{"meta", "json", false, ""},  Arg{"org", "string", true, ""},
              Arg{"name", "string", false, ""}};
  VerbInfo first = dev;
  first.Verb = "dup";
  first.Help = "first";
  VerbInfo second = first;
  second.Help = "second";
  return {dev, first, second};
}

// Dereferences without a check because the row exists in table().
Command cmd() { return *New(table(), "device", "set"); }

// Returns an empty string for no error, matching the err column of the case tables.
std::string errOf(const Command& c) {
  auto e = c.Err();
  return e ? std::string() : e.error().Message();
}

}  // namespace

// Matching is case-sensitive, so "Device" finds nothing, and the error shows the noun and verb
// quoted. A default Command fails Err and Request with the same message.
TEST(Command, NewFindsFirstRowOrRefuses) {
  EXPECT_EQ(New(table(), "device", "dup")->Verb().Help, "first");
  auto none = New(table(), "Device", "set");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "unknown command \"Device\" \"set\"");
  EXPECT_EQ(Command().Err().error().Message(), "not a command (use New)");
  EXPECT_EQ(Command().Request().error().Message(), "not a command (use New)");
}

TEST(Command, LinesAndErrors) {
  struct Case {
    const char* what;
    Command c;
    std::string line, err;
  };
  // Every case builds on base. Because With copies, no case sees another case's flags.
  Command base = cmd().With("id", "d1");
  // Lines and errors can disagree on purpose. "bool yes" prints --on yet fails. Unknown or
  // repeated flags never print because add drops them. In "twice keeps first" the duplicate id is
  // recorded before the unknown zone, so its error is the one kept.
  std::vector<Case> cases = {
      {"plain", base, "orvane device set --id d1", ""},
      {"empty value leaves no trace", base.With("nope", "").With("count", ""),
       "orvane device set --id d1", ""},
      {"required missing", cmd(), "orvane device set", "--id is required"},
      {"org required but absent is fine", base, "orvane device set --id d1", ""},
      {"unknown flag", base.With("zone", "x"), "orvane device set --id d1",
       "orvane device set has no --zone"},
      {"twice keeps first, first error wins",
       base.With("id", "d2").With("zone", "x"), "orvane device set --id d1",
       "--id is given twice"},
      {"bool false", base.With("on", "false"), "orvane device set --id d1 --on=false", ""},
      {"bool true", base.With("on", "T"), "orvane device set --id d1 --on", ""},
      {"bool yes", base.With("on", "yes"), "orvane device set --id d1 --on",
       "--on must be true or false"},
      {"empty bool", base.Empty("on"), "orvane device set --id d1 --on",
       "--on must be true or false"},
      {"empty int", base.Empty("count"), "orvane device set --id d1 --count ''",
       "--count must be an integer"},
      {"empty list", base.Empty("tags"), "orvane device set --id d1 --tags ''", ""},
      {"empty string", base.Empty("name"), "orvane device set --id d1 --name ''", ""},
      {"bad int", base.With("count", "0x1"), "orvane device set --id d1 --count 0x1",
       "--count must be an integer"},
      {"bad json", base.With("meta", "{"), "orvane device set --id d1 --meta '{'",
       "--meta must be JSON"},
      {"first flag error in flag order", base.With("meta", "{").With("count", "x"),
       "orvane device set --id d1 --meta '{' --count x", "--meta must be JSON"},
      {"quoting", base.With("name", "it's a b"), "orvane device set --id d1 --name 'it''s a b'",
       ""},
      {"leading dash quoted", base.With("name", "-x"), "orvane device set --id d1 --name '-x'",
       ""},
      {"leading at quoted", base.With("name", "@x"), "orvane device set --id d1 --name '@x'", ""},
      {"inner at and dash bare", base.With("name", "a@b-c"),
       "orvane device set --id d1 --name a@b-c", ""},
      {"non-ASCII quoted", base.With("name", "café"), "orvane device set --id d1 --name 'café'",
       ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.c.String(), c.line) << c.what;
    EXPECT_EQ(errOf(c.c), c.err) << c.what;
  }
}

TEST(Command, EncodingTable) {
  struct Case {
    std::string type, value, raw, err;
  };
  std::vector<Case> cases = {
      {"int", "+007", "7", ""},
      {"int", "-12", "-12", ""},
      {"int", "9223372036854775808", "", "--f must be an integer"},
      {"int", " 1", "", "--f must be an integer"},
      {"int", "", "", "--f must be an integer"},
      {"bool", "False", "false", ""},
      {"bool", "1", "true", ""},
      {"bool", "yes", "", "--f must be true or false"},
      {"json", " { \"a\" : 1 } ", " { \"a\" : 1 } ", ""},
      {"json", "[1,", "", "--f must be JSON"},
      {"list", " a , ,b ,", "[\"a\",\"b\"]", ""},
      {"list", ",,,", "null", ""},
      {"list", "", "null", ""},
      {"string", "<b>&", "\"\\u003cb\\u003e\\u0026\"", ""},
      {"weird", "x", "\"x\"", ""},
      {"string", "", "\"\"", ""},
  };
  for (const auto& c : cases) {
    auto got = Encode("f", c.value, c.type);
    if (c.err.empty()) {
      ASSERT_TRUE(got) << c.type << " " << c.value << ": " << got.error().Message();
      EXPECT_EQ(*got, c.raw) << c.type << " " << c.value;
    } else {
      ASSERT_FALSE(got) << c.type << " " << c.value;
      EXPECT_EQ(got.error().Message(), c.err);
    }
  }
}

// Only the args are set: org stays absent, the idempotency key is empty and DryRun is false.
// Without id the request fails the required check.
TEST(Command, RequestCarriesOnlyArgs) {
  auto req = cmd().With("id", "d1").With("tags", "a,b").With("count", "3").Request();
  ASSERT_TRUE(req);
  EXPECT_EQ(req->Args.Raw().at("id"), "\"d1\"");
  EXPECT_EQ(req->Args.Raw().at("tags"), "[\"a\",\"b\"]");
  EXPECT_EQ(req->Args.Raw().at("count"), "3");
  EXPECT_FALSE(req->Args.Has("org"));
  EXPECT_TRUE(req->IdempotencyKey.empty());
  EXPECT_FALSE(req->DryRun);
  EXPECT_EQ(cmd().Request().error().Message(), "--id is required");
}

// Two commands derived from one base each add their own name, and the base prints unchanged.
TEST(Command, WithCopiesSoBasesCanBeShared) {
  Command base = cmd().With("id", "d1");
  Command a = base.With("name", "a");
  Command b = base.With("name", "b");
  EXPECT_EQ(base.String(), "orvane device set --id d1");
  EXPECT_EQ(a.String(), "orvane device set --id d1 --name a");
  EXPECT_EQ(b.String(), "orvane device set --id d1 --name b");
}

// Two args share the name x. types_ keeps the later type, bool, so x prints in bool form as
// --x=false. The cases also fix the order of errors: a recorded flag error beats an encoding
// error, and an encoding error beats a missing required argument.
TEST(Command, EmptyAndOrderOfErrors) {
  VerbInfo v;
  v.Noun = "zone";
  v.Verb = "add";
  v.Args = {Arg{"name", "string", true, ""}, Arg{"x", "int", false, ""},
            Arg{"x", "bool", false, ""},  // a later arg of the same name wins
            Arg{"cidr", "string", true, ""}, Arg{"n", "int", false, ""}};
  Command c = *New({v}, "zone", "add");
  struct Case {
    const char* what;
    Command c;
    std::string line, err;
  };
  std::vector<Case> cases = {
      {"first required in table order", c, "orvane zone add", "--name is required"},
      {"empty value of a required flag leaves it missing", c.With("name", ""), "orvane zone add",
       "--name is required"},
      {"later arg type wins", c.With("name", "a").With("cidr", "b").With("x", "false"),
       "orvane zone add --name a --cidr b --x=false", ""},
      {"Empty checks the name", c.Empty("zone"), "orvane zone add", "orvane zone add has no --zone"},
      {"Empty twice", c.Empty("name").Empty("name"), "orvane zone add --name ''",
       "--name is given twice"},
      {"recorded error before encoding error",
       c.With("n", "x").With("zone", "y"), "orvane zone add --n x",
       "orvane zone add has no --zone"},
      {"encoding error before missing required", c.With("n", "x"), "orvane zone add --n x",
       "--n must be an integer"},
  };
  for (const auto& k : cases) {
    EXPECT_EQ(k.c.String(), k.line) << k.what;
    EXPECT_EQ(errOf(k.c), k.err) << k.what;
  }
  // The zero command has no types, so add records an unknown-flag error, but Err checks made_
  // first and reports not-a-command.
  Command zero;
  EXPECT_EQ(zero.With("name", "a").Err().error().Message(), "not a command (use New)");
}

// An empty list encodes as null and an empty string as "", and both count as given. A command with
// only id carries exactly one argument.
TEST(Command, EmptyValuesEncode) {
  auto req = cmd().With("id", "d1").Empty("tags").Empty("name").Request();
  ASSERT_TRUE(req) << req.error().Message();
  EXPECT_EQ(req->Args.Raw().at("tags"), "null");
  EXPECT_EQ(req->Args.Raw().at("name"), "\"\"");
  auto none = cmd().With("id", "d1").Request();
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Args.Raw().size(), 1u);
}

TEST(Command, StringEncodingEscapes) {
  struct Case {
    std::string value, raw;
  };
  std::vector<Case> cases = {
      {"a\xe2\x80\xa8" "b\xe2\x80\xa9", "\"a\\u2028b\\u2029\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {std::string("\x01\t\"\\", 4), "\"\\u0001\\t\\\"\\\\\""},
  };
  for (const auto& c : cases) EXPECT_EQ(*Encode("f", c.value, "string"), c.raw) << c.value;
  EXPECT_EQ(*Encode("f", "x, <y>,\xe2\x80\x83z\xe2\x80\x83", "list"),
            "[\"x\",\"\\u003cy\\u003e\",\"z\"]");
}
