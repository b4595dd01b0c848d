// Realistic logs and configs: every secret and identifier each fixture holds must be gone after
// scrubbing, and the ordinary words around them (versions, symbols, file names) must stay.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "control/base/json.h"
#include "control/redact/redact.h"

using namespace orvane;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(Corpus, SecretsAndIdentifiersGoOrdinaryWordsStay) {
  fs::path dir = fs::path(ORVANE_SOURCE_DIR) / "control/redact/tests/corpus";
  int fixtures = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    fs::path p = entry.path();
    if (p.extension() == ".expect") continue;
    fs::path expect = p;
    expect += ".expect";
    ASSERT_TRUE(fs::exists(expect)) << p;
    ++fixtures;

    redact::Options opts;
    opts.Known[redact::Kind::kOrg] = {"acme"};  // the profile's org, as a report knows it
    auto r = redact::New(opts);
    std::string in = slurp(p);
    std::string out = r.String(in);

    std::istringstream lines(slurp(expect));
    std::string line;
    int checks = 0;
    while (std::getline(lines, line)) {
      if (line.starts_with("gone: ")) {
        std::string s = line.substr(6);
        ASSERT_NE(in.find(s), std::string::npos) << p.filename() << " lacks " << s;
        EXPECT_EQ(out.find(s), std::string::npos)
            << p.filename() << " still holds " << s << "\n" << out;
        ++checks;
      } else if (line.starts_with("kept: ")) {
        std::string s = line.substr(6);
        EXPECT_NE(out.find(s), std::string::npos) << p.filename() << " lost " << s << "\n" << out;
        ++checks;
      }
    }
    EXPECT_GT(checks, 5) << expect;
    if (p.extension() == ".json") {
      EXPECT_TRUE(base::json::Valid(out)) << out;
    }
    // Scrubbing again changes nothing: markers and tokens are never scrubbed twice.
    auto again = redact::New(opts);
    again.Reserve(out);
    EXPECT_EQ(again.String(out), out) << p.filename();
  }
  EXPECT_GE(fixtures, 5);
}

}  // namespace
