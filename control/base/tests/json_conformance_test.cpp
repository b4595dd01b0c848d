// The strict checker against the public JSON parsing suite (read from the shared folder beside
// the checkout): every n_ case refused, every y_ object accepted except the duplicate-key ones,
// every y_ non-object refused as not an object, and no i_ case crashing.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "control/base/json.h"

namespace fs = std::filesystem;
using orvane::base::Is;
using orvane::base::json::CheckStrict;
using orvane::base::json::ErrNotStrict;

namespace {

fs::path suiteDir() {
  if (const char* env = std::getenv("ORVANE_JSON_SUITE")) return env;
  return fs::path(ORVANE_SOURCE_DIR) / ".." / "shared" / "conformance" / "json-test-suite" /
         "test_parsing";
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<fs::path> cases(const std::string& prefix) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(suiteDir())) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

bool startsWithBrace(const std::string& s) {
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
    return c == '{';
  }
  return false;
}

}  // namespace

TEST(JsonConformance, SuiteIsPresent) {
  ASSERT_TRUE(fs::is_directory(suiteDir())) << "missing " << suiteDir();
  EXPECT_GT(cases("n_").size(), 100u);
  EXPECT_GT(cases("y_").size(), 50u);
}

TEST(JsonConformance, EveryNCaseRefused) {
  for (const auto& p : cases("n_")) {
    auto st = CheckStrict(readAll(p), 1 << 20);
    EXPECT_FALSE(st.has_value()) << p.filename();
    if (!st.has_value()) {
      EXPECT_TRUE(Is(st.error(), ErrNotStrict)) << p.filename();
    }
  }
}

TEST(JsonConformance, YCasesAcceptedOnlyAsObjectsWithoutDuplicates) {
  for (const auto& p : cases("y_")) {
    std::string data = readAll(p);
    std::string name = p.filename().string();
    auto st = CheckStrict(data, 1 << 20);
    if (name.find("duplicated_key") != std::string::npos) {
      ASSERT_FALSE(st.has_value()) << name;
      EXPECT_NE(st.error().Message().find("duplicate key"), std::string::npos) << name;
    } else if (startsWithBrace(data)) {
      EXPECT_TRUE(st.has_value()) << name << ": " << (st ? "" : st.error().Message());
      // What is accepted decodes to what a general JSON parser reads.
      auto got = orvane::base::json::DecodeStrict(data, 1 << 20);
      ASSERT_TRUE(got.has_value()) << name << ": " << got.error().Message();
      EXPECT_EQ(*got, nlohmann::json::parse(data)) << name;
    } else {
      ASSERT_FALSE(st.has_value()) << name;
      EXPECT_EQ(st.error().Message(), "protocol: not strict JSON: the top level must be an object")
          << name;
    }
  }
}

// Each i_ case as it stands and as the value inside an object (so that the arrays, strings and
// numbers among them reach the checker's inner states): checked and, where the check passes,
// decoded without crashing; a decode may only fail on a number out of range.
TEST(JsonConformance, ICasesNeverCrash) {
  int insideAccepted = 0;
  for (const auto& p : cases("i_")) {
    std::string data = readAll(p);
    for (const std::string& in : {data, "{\"v\":" + data + "}"}) {
      auto st = CheckStrict(in, 1 << 20);
      if (!st.has_value()) {
        EXPECT_TRUE(Is(st.error(), ErrNotStrict)) << p.filename();
        continue;
      }
      if (in != data) ++insideAccepted;
      auto got = orvane::base::json::DecodeStrict(in, 1 << 20);
      if (!got.has_value()) {
        EXPECT_NE(got.error().Message().find("out of range"), std::string::npos)
            << p.filename() << ": " << got.error().Message();
        EXPECT_TRUE(Is(got.error(), ErrNotStrict)) << p.filename();
      }
    }
  }
  EXPECT_GT(insideAccepted, 10);  // the wrapping reaches the number and surrogate cases
}

TEST(JsonConformance, LoneSurrogateKeyReadsAsReplacementCharacter) {
  auto got = orvane::base::json::DecodeStrict(readAll(suiteDir() /
                                                      "i_object_key_lone_2nd_surrogate.json"),
                                              1 << 20);
  ASSERT_TRUE(got.has_value()) << got.error().Message();
  EXPECT_EQ(got->dump(), "{\"\xef\xbf\xbd\":0}");
}

TEST(JsonConformance, DeepNestingRefusedWithoutRecursion) {
  std::string deep = "{\"a\":" + std::string(200000, '[') + std::string(200000, ']') + "}";
  auto st = CheckStrict(deep, 1 << 20);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(Is(st.error(), ErrNotStrict));
}
