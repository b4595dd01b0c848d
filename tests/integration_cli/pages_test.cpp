// orvane device list past one answer's worth of devices: the stand-in answers pages, and the tool
// reads on until the last one and prints the whole list as one, as it prints a short list; with
// --limit it prints the page as it came.
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "control/base/json.h"
#include "tests/integration_cli/fixture.h"

namespace orvane::testing {
namespace {

namespace json = base::json;

constexpr int kMany = 10'002;

std::string idOf(int i) { return fmt::format("dev_paged{:05d}", i); }

class CliPages : public CliStandin {
 protected:
  // More devices than one answer holds, in the demo org beside its own.
  void Seed(json::Value& seed) override {
    json::Value devs = json::Value::array();
    for (int i = 0; i < kMany; ++i) {
      devs.push_back({{"id", idOf(i)}, {"org", "org_demo"}, {"name", fmt::format("paged {:05d}", i)},
                      {"kind", "endpoint"}, {"status", "active"}, {"zone", "default"}});
    }
    seed["devices"] = std::move(devs);
  }

  json::Value parse(const ToolRun& r) {
    auto v = json::Parse(r.out);
    EXPECT_TRUE(v) << r.out.substr(0, 200);
    return v ? *v : json::Value();
  }
};

TEST_F(CliPages, AListPastOnePageIsReadOnAndPrintedWhole) {
  // As the control plane answers a page: the first rows, the cursor, the total.
  auto page = Tool({"device", "list", "--limit", "3", "--json"});
  ASSERT_EQ(page.exit, 0) << page.err;
  auto first = parse(page);
  ASSERT_TRUE(first.is_object()) << page.out;
  EXPECT_EQ(first["devices"].size(), 3u);
  EXPECT_TRUE(first.contains("next"));
  const std::size_t total = first.value("total", 0);
  ASSERT_GT(total, 10'000u) << "the org must hold more than one answer's worth";

  // A whole page as it came: --limit means the person reads the pages.
  auto big = Tool({"device", "list", "--limit", "10000", "--json"});
  ASSERT_EQ(big.exit, 0) << big.err;
  auto bigPage = parse(big);
  ASSERT_TRUE(bigPage.is_object());
  EXPECT_EQ(bigPage["devices"].size(), 10'000u);
  EXPECT_TRUE(bigPage.contains("next"));

  // No --limit: one array of every device, each once, in the list's order, as under 10,000.
  auto whole = Tool({"device", "list", "--json"});
  ASSERT_EQ(whole.exit, 0) << whole.err;
  auto all = parse(whole);
  ASSERT_TRUE(all.is_array()) << whole.out.substr(0, 200);
  EXPECT_EQ(all.size(), total);
  std::set<std::string> ids;
  std::set<std::string> mine;
  std::pair<std::string, std::string> last;
  for (const auto& d : all) {
    const std::pair<std::string, std::string> key{d.value("name", ""), d.value("id", "")};
    EXPECT_LT(last, key) << "out of order at " << key.second;
    last = key;
    ids.insert(key.second);
    if (key.second.starts_with("dev_paged")) mine.insert(key.second);
  }
  EXPECT_EQ(ids.size(), total) << "a device listed twice";
  EXPECT_EQ(mine.size(), static_cast<std::size_t>(kMany));
  EXPECT_EQ(all[0], first["devices"][0]) << "rows are the pages' own records";

  // The table: one row per device.
  auto table = Tool({"device", "list"});
  ASSERT_EQ(table.exit, 0) << table.err;
  std::istringstream lines(table.out);
  int rows = 0;
  for (std::string l; std::getline(lines, l);) rows += l.find("dev_paged") != std::string::npos;
  EXPECT_EQ(rows, kMany);
  EXPECT_NE(table.out.find(idOf(kMany - 1)), std::string::npos);
}

}  // namespace
}  // namespace orvane::testing
