#include "standin/tests/harness.h"

namespace orvane::standin::testing {

namespace json = base::json;

// A failed ASSERT here returns from Start alone, not from the test, so the calling test carries on
// with ann_ or standin_ left unset.
void Harness::Start(const json::Value& extra, const std::string& seed,
                    std::function<void(Options&)> tune) {
  auto ann = testsupport::Admin::Make(tmp_.Path(), {"usr_ann", "ann", "Ann Owner", "sess-harness-1"});
  ASSERT_TRUE(ann) << ann.error().Message();
  ann_ = std::move(*ann);
  // The fixture's key_ shares Ann's device key rather than holding a separate one.
  key_ = ann_->Key;

  // The base seed every test starts from: org acme with Ann as its Owner, before her own rows and
  // the test's extra rows are merged in.
  json::Value s = {
      {"orgs", {{{"id", "org_acme"}, {"handle", "acme"}, {"name", "Acme"}}}},
      {"users",
       {{{"id", "usr_ann"}, {"name", "Ann Owner"}, {"roles", {{"org_acme", "owner"}}}}}},
  };
  // The merge order is Ann's rows first, then extra, so a test's rows come after both.
  s = testsupport::MergeSeed(testsupport::MergeSeed(s, ann_->SeedRows()), extra);

  Options opts;
  opts.Seed = seed;
  // tune runs after Seed is set, so a test may change any option, Seed included.
  if (tune) tune(opts);
  auto started = testsupport::Standin::Start(opts, s);
  ASSERT_TRUE(started) << started.error().Message();
  standin_ = std::move(*started);
  svc_ = standin_->Service();
  url_ = standin_->URL();
}

adminclient::Client Harness::NewClient(const std::string& org) { return ann_->Client(url_, org); }

adminclient::Prover Harness::Prover() { return ann_->Prover(); }

// On failure this records a non-fatal failure and returns an empty string, so the test can go on.
std::string Harness::Assert(const std::string& challenge) {
  auto a = ann_->Assert(challenge);
  EXPECT_TRUE(a) << a.error().Message();
  return a ? *a : std::string();
}

namespace {
adminclient::Response call(adminclient::Client c, const std::string& nounVerb,
                           const json::Value& args, const adminclient::Prover& prover, bool dry = false) {
  // Splits at the first space: "group add" gives noun "group" and verb "add". With no space, find
  // returns npos, npos + 1 wraps to 0, and noun and verb are both the whole string.
  auto sp = nounVerb.find(' ');
  std::string noun = nounVerb.substr(0, sp), verb = nounVerb.substr(sp + 1);
  // A null args value, the default, is sent as an empty object.
  adminclient::Request req{adminclient::ArgsOf(args.is_null() ? json::Value::object() : args), "",
                           dry};
  auto a = c.CallStepUp(base::Context::Background().WithTimeout(std::chrono::seconds(120)), noun,
                        verb, req, prover);
  // A transport failure is folded into a Response with Code "transport", so tests check every
  // outcome through Code and Error alike.
  if (!a) {
    adminclient::Response r;
    r.Code = "transport";
    r.Error = a.error().Message();
    return r;
  }
  return a->Response;
}
}  // namespace

adminclient::Response Harness::Run(const std::string& nounVerb, const json::Value& args,
                                   const std::string& org) {
  // Only Run passes a prover, so only it can answer a step-up ticket. Plain and Dry pass nullptr,
  // and Dry also sets the dry flag.
  return call(NewClient(org), nounVerb, args, Prover());
}

adminclient::Response Harness::Plain(const std::string& nounVerb, const json::Value& args,
                                     const std::string& org) {
  return call(NewClient(org), nounVerb, args, nullptr);
}

adminclient::Response Harness::Dry(const std::string& nounVerb, const json::Value& args,
                                   const std::string& org) {
  return call(NewClient(org), nounVerb, args, nullptr, true);
}

}  // namespace orvane::standin::testing
