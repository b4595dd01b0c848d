/*
 * Tests the JSON layer. CheckStrict and DecodeStrict accept only one object at the top level,
 * within a byte limit, in UTF-8, with no duplicate keys at any depth. Valid accepts any single
 * value. The writers are String, AppendString, Marshal, MarshalFloats and FormatFloat. Most cases
 * compare exact message text, so both the wording of an error and which fault wins are pinned.
 * DecodeStrict must give the same message as CheckStrict for every input the check refuses.
 */
#include <gtest/gtest.h>

#include <functional>

#include "control/base/json.h"
#include "control/base/json_floats.h"

using namespace orvane::base;
using namespace orvane::base::json;

namespace {

// Folds success into "ok" so accepted and refused inputs share one column. The default limit of 1
// << 20 bytes is far above every input here.
std::string strictMessage(std::string_view in, std::size_t limit = 1 << 20) {
  auto st = CheckStrict(in, limit);
  return st ? std::string("ok") : st.error().Message();
}

}  // namespace

TEST(StrictJson, MessagesInOrder) {
  struct Case {
    std::string in;
    std::size_t limit;
    std::string want;
  };
  const std::string p = "protocol: not strict JSON: ";
  // The size message gives the whole length, not the excess: the 7-byte object against a limit of
  // 3 reads "7 bytes over the 3 limit". Keys are scoped to their own object, so one key in two
  // sibling objects passes. Whitespace after the object is allowed; any other byte is not.
  std::vector<Case> cases = {
      {"{\"a\":1}", 3, p + "7 bytes over the 3 limit"},
      {"{\"a\":\"\xff\"}", 100, p + "not UTF-8"},
      {"[1]", 100, p + "the top level must be an object"},
      {"\"x\"", 100, p + "the top level must be an object"},
      {"{\"a\":1,\"a\":2}", 100, p + "duplicate key \"a\""},
      {"{\"a\":{\"b\":1,\"b\":2}}", 100, p + "duplicate key \"b\""},
      {"{\"a\":{\"b\":1},\"c\":{\"b\":1}}", 100, "ok"},
      {"{\"a\":1}{}", 100, p + "trailing data after the object"},
      {"{\"a\":1} 2", 100, p + "trailing data after the object"},
      {"{\"a\":[1,2", 100, p + "incomplete"},
      {"{\"a\"", 100, p + "incomplete"},
      {"", 100, p + "incomplete"},
      {"{\"a\" 1}", 100, p + "invalid character '1' after object key"},
      {"{\"a\":1,}", 100, p + "invalid character '}' looking for beginning of object key string"},
      {"{\"a\":1}  \n", 100, "ok"},
      // The first rule broken, in the order size, UTF-8, top level, keys, trailing data.
      {"[\"\xff\"]", 3, p + "5 bytes over the 3 limit"},
      {"[\"\xff\"]", 100, p + "not UTF-8"},
      {"[{\"a\":1,\"a\":1}", 100, p + "the top level must be an object"},
      {"{\"a\":1,\"a\":1}{", 100, p + "duplicate key \"a\""},
      {"{\"a\":[{\"b\":1}],\"c\":[{\"b\":1,\"b\":1}]}", 100, p + "duplicate key \"b\""},
      {"{\"a\":1}]", 100, p + "invalid character ']' looking for beginning of value"},
      {"{\"\\u00e9\":1,\"\xc3\xa9\":2}", 100, p + "duplicate key \"\xc3\xa9\""},
  };
  for (const auto& c : cases) EXPECT_EQ(strictMessage(c.in, c.limit), c.want) << c.in;
}

TEST(StrictJson, ErrorsAreNotStrictKind) {
  // "[]" breaks only the top-level rule, which is enough to show that the error is of the
  // ErrNotStrict kind.
  auto st = CheckStrict("[]", 10);
  ASSERT_FALSE(st);
  EXPECT_TRUE(Is(st.error(), ErrNotStrict));
  auto d = DecodeStrict("{\"a\":[1,{\"b\":null}]}", 100);
  ASSERT_TRUE(d);
  EXPECT_EQ((*d)["a"][1]["b"], nullptr);
}

TEST(DecodeStrict, ReadsWhatTheCheckAccepts) {
  struct Case {
    std::string in, want;  // want: the value written back, or the error
  };
  const std::string p = "protocol: not strict JSON: ";
  // Unpaired surrogate escapes become U+FFFD, in keys and values alike. A high surrogate followed
  // by another escape gives U+FFFD and keeps the next character. Integers from the signed minimum
  // to the unsigned maximum round-trip exactly, and -0 becomes 0. 1e-400 underflows to 0, and
  // 18446744073709551616, one past the unsigned maximum, survives as a float. Only 1e400 and
  // -1e400 are refused. Keys come back sorted.
  std::vector<Case> cases = {
      {R"({"a":"\ud800"})", "{\"a\":\"\xef\xbf\xbd\"}"},  // unpaired high surrogate
      {R"({"\udfaa":0})", "{\"\xef\xbf\xbd\":0}"},        // unpaired low one, in a key
      {R"({"a":"\ud800\u0041"})", "{\"a\":\"\xef\xbf\xbd" "A\"}"},
      {R"({"a":"\ud834\udd1e"})", "{\"a\":\"\xf0\x9d\x84\x9e\"}"},  // a pair: U+1D11E
      {R"({"a":"\u0000\n\/"})", "{\"a\":\"\\u0000\\n/\"}"},
      {R"({"n":[0,-0,7,-7,18446744073709551615,-9223372036854775808]})",
       R"({"n":[0,0,7,-7,18446744073709551615,-9223372036854775808]})"},
      {R"({"f":[1.5,1e2,-2.5E-3,1e-400,18446744073709551616]})",
       R"({"f":[1.5,100,-0.0025,0,18446744073709551616]})"},
      {R"({"big":1e400})", p + "number 1e400 is out of range"},
      {R"({"neg":-1e400})", p + "number -1e400 is out of range"},
      {R"( {"o":{"b":[{},[],{"c":null}],"a":true,"z":false}} )",
       R"({"o":{"a":true,"b":[{},[],{"c":null}],"z":false}})"},
      {R"({"a":1,"a":2})", p + "duplicate key \"a\""},
  };
  for (const auto& c : cases) {
    auto got = DecodeStrict(c.in, 1 << 10);
    EXPECT_EQ(got ? Marshal(*got) : got.error().Message(), c.want) << c.in;
  }
  // Integers keep their kind: non-negative ones unsigned, negative ones signed.
  auto v = DecodeStrict(R"({"u":5,"s":-5,"f":5.0})", 100);
  ASSERT_TRUE(v);
  EXPECT_TRUE((*v)["u"].is_number_unsigned());
  EXPECT_TRUE((*v)["s"].is_number_integer() && !(*v)["s"].is_number_unsigned());
  EXPECT_TRUE((*v)["f"].is_number_float());
}

TEST(DecodeStrict, DeepButAllowedNesting) {
  std::string in = "{\"a\":" + std::string(5000, '[') + std::string(5000, ']') + "}";
  auto v = DecodeStrict(in, 1 << 20);
  ASSERT_TRUE(v) << v.error().Message();
  const Value* cur = &(*v)["a"];
  int depth = 0;
  // The innermost array is empty and ends the descent, so 5000 nested arrays give 4999 steps.
  while (cur->is_array() && !cur->empty()) {
    cur = &(*cur)[0];
    ++depth;
  }
  EXPECT_EQ(depth, 4999);
}

TEST(JsonValid, AnyTopLevel) {
  struct Case {
    std::string in;
    bool ok;
  };
  // Unlike CheckStrict, Valid takes any top-level value. It still refuses empty input, two values,
  // an unfinished object, a cut literal and a trailing comma.
  std::vector<Case> cases = {{" [1, 2] ", true}, {"1", true},   {"\"x\"", true},
                             {"{\"a\":1}", true}, {"", false},   {"1 2", false},
                             {"{", false},        {"nul", false}, {"[1,]", false}};
  for (const auto& c : cases) EXPECT_EQ(Valid(c.in), c.ok) << c.in;
}

TEST(JsonWriter, EscapesLikeTheControlPlane) {
  EXPECT_EQ(String("<a&b>"), "\"\\u003ca\\u0026b\\u003e\"");
  EXPECT_EQ(String("\xe2\x80\xa8\xe2\x80\xa9"), "\"\\u2028\\u2029\"");
  EXPECT_EQ(String("bad\xff"), "\"bad\\ufffd\"");
  EXPECT_EQ(String(std::string("\x01\n\"\\", 4)), "\"\\u0001\\n\\\"\\\\\"");
  EXPECT_EQ(String("é"), "\"é\"");
}

TEST(JsonWriter, KeysInByteOrderAndCompact) {
  // Marshal sorts keys by their bytes, so "B" precedes "a" and the non-ASCII key comes last.
  // Ordered keeps insertion order instead.
  Value v = {{"b", 1}, {"a", {1, 2}}, {"B", "x"}, {"é", true}};
  EXPECT_EQ(Marshal(v), "{\"B\":\"x\",\"a\":[1,2],\"b\":1,\"é\":true}");
  Ordered o;
  o["z"] = 1;
  o["a"] = 2;
  EXPECT_EQ(Marshal(o), "{\"z\":1,\"a\":2}");
}

TEST(JsonWriter, NumbersKeepIntegersAndShortFloats) {
  // 9007199254740993 cannot be held exactly by a double, so getting it back unchanged shows this
  // integer was not carried through one. 1e20 is written out in full, 1e21 as 1e+21, and 1e-7 in
  // exponent form.
  auto v = Parse("{\"big\":9007199254740993,\"neg\":-9223372036854775808,\"f\":0.1,\"e\":1e21,"
                 "\"s\":1e-7,\"n\":100}");
  ASSERT_TRUE(v);
  EXPECT_EQ(Marshal(*v),
            "{\"big\":9007199254740993,\"e\":1e+21,\"f\":0.1,\"n\":100,\"neg\":-9223372036854775808,"
            "\"s\":1e-7}");
  EXPECT_EQ(FormatFloat(1e20), "100000000000000000000");
  EXPECT_EQ(FormatFloat(-2.5), "-2.5");
}

// Reading in one pass gives the check's own error for everything the check refuses, in the
// check's order; a number out of range only once the text is otherwise strict.
TEST(DecodeStrict, RefusesWithTheChecksErrors) {
  // The extra inputs are a cut literal, a bad escape, a raw newline in a string and a leading
  // zero. The check must refuse each one, and the decoder must repeat its message and kind.
  const std::vector<std::pair<std::string, std::size_t>> ins = {
      {"{\"a\":1}", 3}, {"{\"a\":\"\xff\"}", 100}, {"[1]", 100}, {"\"x\"", 100},
      {"{\"a\":1,\"a\":2}", 100}, {"{\"a\":{\"b\":1,\"b\":2}}", 100}, {"{\"a\":1}{}", 100},
      {"{\"a\":1} 2", 100}, {"{\"a\":[1,2", 100}, {"{\"a\"", 100}, {"", 100},
      {"{\"a\" 1}", 100}, {"{\"a\":1,}", 100}, {"[\"\xff\"]", 3},
      {"{\"a\":1,\"a\":1}{", 100}, {"{\"a\":[{\"b\":1}],\"c\":[{\"b\":1,\"b\":1}]}", 100},
      {"{\"a\":1}]", 100}, {"{\"\\u00e9\":1,\"\xc3\xa9\":2}", 100}, {"{\"a\":tru}", 100},
      {"{\"a\":\"x\\q\"}", 100}, {"{\"a\":\"x\ny\"}", 100}, {"{\"a\":01}", 100},
  };
  for (const auto& [in, limit] : ins) {
    auto check = CheckStrict(in, limit);
    ASSERT_FALSE(check) << in;
    auto got = DecodeStrict(in, limit);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().Message(), check.error().Message()) << in;
    EXPECT_TRUE(Is(got.error(), ErrNotStrict)) << in;
  }
  const std::string p = "protocol: not strict JSON: ";
  struct Case {
    std::string in, want;
  };
  // An out-of-range number loses to a duplicate key, an unfinished object or trailing data. Of two
  // out-of-range numbers, the first one is named.
  std::vector<Case> cases = {
      {R"({"big":1e400,"big":1})", p + "duplicate key \"big\""},
      {R"({"big":1e400,)", p + "incomplete"},
      {R"({"big":1e400} x)", p + "invalid character 'x' looking for beginning of value"},
      {R"({"a":[1e400,-1e999]})", p + "number 1e400 is out of range"},
  };
  for (const auto& c : cases) {
    auto got = DecodeStrict(c.in, 100);
    EXPECT_EQ(got ? Marshal(*got) : got.error().Message(), c.want) << c.in;
  }
}

// Long strings go through in pieces: runs of plain text around escapes, control bytes and
// multi-byte characters, read and written back the same.
TEST(DecodeStrict, LongStringsAroundEscapes) {
  // Runs of 5000 plain bytes on both sides of escapes and multi-byte characters must be joined
  // intact when read and re-escaped when written.
  const std::string plain(5000, 'x');
  struct Case {
    std::string in, want;
  };
  std::vector<Case> cases = {
      {"{\"a\":\"" + plain + "\\n" + plain + "\"}", "{\"a\":\"" + plain + "\\n" + plain + "\"}"},
      {"{\"" + plain + "\":\"\\u00e9" + plain + "\\\"\"}", "{\"" + plain + "\":\"\xc3\xa9" + plain + "\\\"\"}"},
      {"{\"a\":\"" + plain + "<&>\"}", "{\"a\":\"" + plain + "\\u003c\\u0026\\u003e\"}"},
      {"{\"a\":\"\xe2\x80\xa8" + plain + "\xc3\xa9\"}", "{\"a\":\"\\u2028" + plain + "\xc3\xa9\"}"},
  };
  for (const auto& c : cases) {
    auto got = DecodeStrict(c.in, 1 << 20);
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(Marshal(*got), c.want);
    EXPECT_TRUE(Valid(c.in));
  }
  EXPECT_FALSE(Valid("{\"a\":\"" + plain + "\x01\"}"));
  EXPECT_FALSE(Valid("{\"a\":\"" + plain));
  // A long string cut before its closing quote counts as incomplete.
  auto cut = CheckStrict("{\"a\":\"" + plain, 1 << 20);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().Message(), "protocol: not strict JSON: incomplete");
}

TEST(JsonWriter, FloatsAsAGenericReaderHoldsThem) {
  // Every number turned into a double, then written: the reference.
  std::function<Value(const Value&)> asFloats = [&](const Value& v) -> Value {
    if (v.is_number()) return Value(v.get<double>());
    if (v.is_array()) {
      Value a = Value::array();
      for (const auto& e : v) a.push_back(asFloats(e));
      return a;
    }
    if (v.is_object()) {
      Value o = Value::object();
      for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = asFloats(it.value());
      return o;
    }
    return v;
  };
  struct Case {
    std::string in, want;
  };
  // Through a double, 9007199254740993 becomes 9007199254740992 and the unsigned maximum becomes
  // 18446744073709551616. -9223372036854775808 is exact and stays as it is.
  std::vector<Case> cases = {
      {"1", "1"},
      {"[9007199254740993,-9223372036854775808,18446744073709551615]",
       "[9007199254740992,-9223372036854775808,18446744073709551616]"},
      {"{\"e\":1000000000000000000000,\"s\":1e-7,\"f\":0.5,\"i\":-7}", "{\"e\":1e+21,\"f\":0.5,\"i\":-7,\"s\":1e-7}"},
      {"{\"a\":[{\"b\":2,\"c\":\"<x>\"}],\"n\":null,\"t\":true}", "{\"a\":[{\"b\":2,\"c\":\"\\u003cx\\u003e\"}],\"n\":null,\"t\":true}"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(MarshalFloats(*v), c.want) << c.in;
    EXPECT_EQ(MarshalFloats(*v), Marshal(asFloats(*v))) << c.in;
  }
}

TEST(JsonWriter, MixedStringsEscapeEachByte) {
  EXPECT_EQ(String("plain text<b>more & \"q\" \\ end\x01\xc3\xa9\xff!"),
            "\"plain text\\u003cb\\u003emore \\u0026 \\\"q\\\" \\\\ end\\u0001\xc3\xa9\\ufffd!\"");
  std::string out;
  // With false as the last argument, AppendString adds the quotes but leaves <, > and & raw.
  AppendString(out, "a<b>&c", false);
  EXPECT_EQ(out, "\"a<b>&c\"");
}
