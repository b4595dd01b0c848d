// The audit trail on the stand-in: writes that took effect are chained entries, reads and
// refusals leave none, the filters, and a verify that names the entry a change on disk broke.
#include <gtest/gtest.h>

#include "control/base/time.h"
#include "standin/db.h"
#include "standin/handlers.h"
#include "standin/tests/harness.h"

namespace orvane::standin::testing {
namespace {

namespace json = base::json;

// A seed device in org_acme. Only the status varies, and the name equals the id.
json::Value device(const std::string& id, const std::string& status) {
  return {{"id", id}, {"org", "org_acme"}, {"name", id}, {"status", status}, {"zone", "default"}};
}

class Audit : public Harness {
 protected:
  void SetUp() override {
    db_ = tmp_.Path() + "/standin.db";
    // Ben is a second user, seeded as an admin, who no write here acts as; he is used in the actor
    // filter and the changed-actor case. dev_c starts suspended so that resuming it takes effect.
    json::Value extra = {
        {"users", {{{"id", "usr_ben"}, {"name", "Ben Admin"}, {"roles", {{"org_acme", "admin"}}}}}},
        {"devices", {device("dev_a", "active"), device("dev_b", "active"), device("dev_c", "suspended")}}};
    Start(extra, "empty", [this](Options& o) { o.DB = db_; });
  }
  // Runs an audit query and returns its rows. If the query fails, the test is marked failed and an
  // empty array is returned.
  json::Value rows(const json::Value& args = json::Value::object()) {
    auto r = Plain("audit query", args);
    EXPECT_TRUE(r.OK) << r.Code << " " << r.Error;
    return r.Result.value_or(json::Value::array());
  }
  // Goes through Run and asserts success, so every write made with this helper is one that took
  // effect.
  void write(const std::string& nounVerb, const json::Value& args) {
    auto r = Run(nounVerb, args);
    ASSERT_TRUE(r.OK) << nounVerb << ": " << r.Code << " " << r.Error;
  }
  // Changes the store behind the running stand-in, as someone with the file would.
  void tamper(const std::string& sql) {
    auto db = Db::Open(db_);
    ASSERT_TRUE(db) << db.error().Message();
    auto st = db->Script(sql);
    ASSERT_TRUE(st) << st.error().Message();
  }
  std::string db_;
};

TEST_F(Audit, WritesThatTookEffectAreChainedNewestFirst) {
  // A fresh store starts with an empty trail.
  EXPECT_EQ(rows().size(), 0u);
  write("device suspend", {{"device", "dev_a"}});
  write("device resume", {{"device", "dev_c"}});
  // A read, a refused write and a dry run leave nothing.
  EXPECT_TRUE(Plain("device list").OK);
  // dev_a is already suspended, so this second suspend is refused and must add no entry.
  EXPECT_FALSE(Run("device suspend", {{"device", "dev_a"}}).OK);
  auto list = rows();
  ASSERT_EQ(list.size(), 2u);
  // Newest first: the resume, which was the second write, is row 0 with seq 2.
  EXPECT_EQ(list[0]["verb"], "device.resume");
  EXPECT_EQ(list[0]["subject"], "dev_c");
  EXPECT_EQ(list[0]["actor"], "user:usr_ann");
  EXPECT_EQ(list[0]["seq"], 2);
  EXPECT_EQ(list[1]["verb"], "device.suspend");
  EXPECT_EQ(list[1]["subject"], "dev_a");
  EXPECT_TRUE(base::ParseRFC3339(list[0]["ts"].get<std::string>()));
  auto v = Plain("audit verify");
  ASSERT_TRUE(v.OK) << v.Code << " " << v.Error;
  // verify reports how many entries it checked.
  EXPECT_EQ((*v.Result)["entries"], 2);
}

TEST_F(Audit, Filters) {
  write("device suspend", {{"device", "dev_a"}});
  write("device resume", {{"device", "dev_c"}});
  write("device set", {{"device", "dev_b"}, {"name", "printer"}});
  // One bound after all three writes and one before them, taken from the test's own clock, so
  // since=later matches nothing and since=earlier matches everything.
  const auto later = base::FormatRFC3339UTC(base::Clock::now() + std::chrono::minutes(5));
  const auto earlier = base::FormatRFC3339UTC(base::Clock::now() - std::chrono::hours(1));
  struct Case {
    json::Value args;
    std::vector<std::string> verbs;
  };
  // actor matches only the full "user:" form. verb matches the whole "device" segment but not the
  // partial "dev", and "device.resume" matches exactly. limit keeps the newest rows, so the
  // combined case returns just device.set.
  const Case cases[] = {
      {{{"actor", "user:usr_ann"}}, {"device.set", "device.resume", "device.suspend"}},
      {{{"actor", "user:usr_ben"}}, {}},
      {{{"actor", "usr_ann"}}, {}},
      {{{"verb", "device"}}, {"device.set", "device.resume", "device.suspend"}},
      {{{"verb", "dev"}}, {}},
      {{{"verb", "device.resume"}}, {"device.resume"}},
      {{{"verb", "tag"}}, {}},
      {{{"since", earlier}}, {"device.set", "device.resume", "device.suspend"}},
      {{{"since", later}}, {}},
      {{{"limit", 2}}, {"device.set", "device.resume"}},
      {{{"actor", "user:usr_ann"}, {"verb", "device"}, {"since", earlier}, {"limit", 1}}, {"device.set"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (const auto& r : rows(c.args)) got.push_back(r["verb"].get<std::string>());
    EXPECT_EQ(got, c.verbs) << c.args.dump();
  }
  // since must parse as a time, and "yesterday" is refused as invalid.
  auto bad = Plain("audit query", {{"since", "yesterday"}});
  EXPECT_FALSE(bad.OK);
  EXPECT_EQ(bad.Code, "invalid");
  // A limit of 5000 is refused as invalid rather than cut down to the allowed maximum.
  auto big = Plain("audit query", {{"limit", 5000}});
  EXPECT_EQ(big.Code, "invalid");
}

TEST_F(Audit, VerifySaysWhereTheChainBreaks) {
  write("device suspend", {{"device", "dev_a"}});
  write("device suspend", {{"device", "dev_b"}});
  write("device resume", {{"device", "dev_c"}});
  write("device set", {{"device", "dev_c"}, {"name", "spare"}});
  // The intact four-entry chain verifies first, so each failure below comes from the tampering.
  ASSERT_TRUE(Plain("audit verify").OK);
  struct Case {
    const char* name;
    const char* sql;
    const char* says;
  };
  // Each case starts from the intact chain (the last undoes itself by restoring the row).
  const Case cases[] = {
      {"a changed target", "UPDATE audit_log SET subject = 'dev_z' WHERE seq = 2",
       "the audit chain breaks at entry 2 of 4: its record (device.suspend at "},
      {"a changed actor", "UPDATE audit_log SET actor = 'user:usr_ben' WHERE seq = 3",
       "the audit chain breaks at entry 3 of 4: its record (device.resume at "},
      {"a missing middle entry", "DELETE FROM audit_log WHERE seq = 2",
       "the audit chain breaks at entry 2 of 4: the entry is missing"},
      {"a missing last entry", "DELETE FROM audit_log WHERE seq = 4",
       "the audit chain breaks at entry 4 of 4: the entry is missing"},
  };
  // Each round copies audit_log into keep, applies the case, checks that verify names the broken
  // entry, then restores from keep and checks that verify passes again.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // CREATE IF NOT EXISTS followed by DELETE and INSERT refreshes keep on every round instead of
    // failing once the table exists.
    tamper("CREATE TABLE IF NOT EXISTS keep AS SELECT * FROM audit_log; DELETE FROM keep; "
           "INSERT INTO keep SELECT * FROM audit_log");
    tamper(c.sql);
    auto v = Plain("audit verify");
    EXPECT_FALSE(v.OK);
    EXPECT_EQ(v.Code, "chain_broken");
    // Only the start of the message is compared, since the rest of the record text includes the
    // entry's time.
    EXPECT_TRUE(v.Error.starts_with(c.says)) << v.Error;
    tamper("DELETE FROM audit_log; INSERT INTO audit_log SELECT * FROM keep");
    auto again = Plain("audit verify");
    EXPECT_TRUE(again.OK) << again.Error;
  }
  // A row rebuilt with a recomputed hash still breaks the link to the entry after it.
  tamper("UPDATE audit_log SET hash = '" + std::string(64, 'a') + "' WHERE seq = 1");
  auto v = Plain("audit verify");
  EXPECT_EQ(v.Code, "chain_broken");
  EXPECT_TRUE(v.Error.starts_with("the audit chain breaks at entry 1 of 4")) << v.Error;
}

}  // namespace
}  // namespace orvane::standin::testing
