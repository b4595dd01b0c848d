// Published token formats of widely used services, one row a format: the rule that names it in
// a marker, its fixed prefix, and its body's alphabet and length. A token starts at a word
// boundary; a body with an upper length bound must also end where its alphabet's run ends, so a
// longer run of the same characters is not taken for a token.
#pragma once

#include <string_view>

namespace orvane::redact {

struct VendorToken {
  std::string_view rule;      // marker name
  std::string_view prefix;    // literal, as the vendor publishes it
  std::string_view alphabet;  // the body's characters, as the inside of an RE2 class
  int min = 0;                // body length
  int max = 0;                // 0: no upper bound
};

inline constexpr std::string_view kB64Url = "A-Za-z0-9_-";
inline constexpr std::string_view kAlnum = "A-Za-z0-9";
inline constexpr std::string_view kHexLower = "a-f0-9";
inline constexpr std::string_view kHex = "a-fA-F0-9";

inline constexpr VendorToken kVendorTokens[] = {
    // Code hosting and package registries.
    {"gitlab-token", "glpat-", kB64Url, 20, 0},  // personal access token
    {"gitlab-token", "gldt-", kB64Url, 20, 0},   // deploy token
    {"gitlab-token", "glrt-", kB64Url, 20, 0},   // runner authentication token
    {"gitlab-token", "glcbt-", kB64Url, 20, 0},  // CI/CD job token
    {"gitlab-token", "glptt-", kHexLower, 40, 40},  // pipeline trigger token
    {"gitlab-token", "glft-", kB64Url, 20, 0},   // feed token
    {"gitlab-token", "glimt-", kB64Url, 20, 0},  // incoming mail token
    {"gitlab-token", "glagent-", kB64Url, 20, 0},  // cluster agent token
    {"gitlab-token", "gloas-", kB64Url, 20, 0},  // OAuth application secret
    {"gitlab-token", "glsoat-", kB64Url, 20, 0},  // service account token
    {"gitlab-token", "GR1348941", kB64Url, 20, 0},  // runner registration token
    {"bitbucket-token", "ATBB", "A-Za-z0-9_=.-", 28, 0},  // app password
    {"atlassian-token", "ATATT3", "A-Za-z0-9_=-", 50, 0},  // API token
    {"npm-token", "npm_", kAlnum, 36, 36},
    {"pypi-token", "pypi-AgE", kB64Url, 50, 0},  // upload token (a macaroon)
    {"rubygems-token", "rubygems_", kHexLower, 48, 48},
    {"nuget-key", "oy2", "a-z0-9", 43, 43},
    {"docker-token", "dckr_pat_", kB64Url, 20, 0},
    {"jfrog-key", "AKCp", kAlnum, 60, 0},
    // Messaging, mail and payments.
    {"slack-token", "xapp-", "A-Za-z0-9-", 10, 0},  // app-level token
    {"slack-token", "xoxe.", "A-Za-z0-9.-", 10, 0},  // refresh token (xoxe.xoxp-...)
    {"slack-token", "xoxe-", "A-Za-z0-9-", 10, 0},
    {"slack-webhook", "https://hooks.slack.com/", "A-Za-z0-9/_-", 20, 0},
    {"discord-webhook", "https://discord.com/api/webhooks/", "A-Za-z0-9/_-", 20, 0},
    {"discord-webhook", "https://discordapp.com/api/webhooks/", "A-Za-z0-9/_-", 20, 0},
    {"twilio-key", "SK", kHex, 32, 32},  // API key SID (its secret has no prefix)
    {"sendgrid-key", "SG.", "A-Za-z0-9_.-", 66, 66},  // SG.<22>.<43>
    {"mailgun-key", "key-", kHexLower, 32, 32},
    {"stripe-key", "sk_live_", kAlnum, 20, 0},
    {"stripe-key", "sk_test_", kAlnum, 20, 0},
    {"stripe-key", "rk_live_", kAlnum, 20, 0},  // restricted key
    {"stripe-key", "rk_test_", kAlnum, 20, 0},
    {"stripe-key", "whsec_", kAlnum, 32, 0},  // webhook signing secret
    {"square-token", "sq0atp-", kB64Url, 22, 22},
    {"square-token", "sq0csp-", kB64Url, 43, 43},
    {"shippo-token", "shippo_live_", kHexLower, 40, 40},
    {"shopify-token", "shpat_", kHex, 32, 32},
    {"shopify-token", "shpca_", kHex, 32, 32},
    {"shopify-token", "shppa_", kHex, 32, 32},
    {"shopify-token", "shpss_", kHex, 32, 32},
    // Cloud, hosting and operations.
    {"google-api-key", "AIza", kB64Url, 35, 35},
    {"google-oauth", "GOCSPX-", kB64Url, 28, 28},  // OAuth client secret
    {"google-oauth", "ya29.", "A-Za-z0-9_.-", 20, 0},  // OAuth access token
    {"digitalocean-token", "dop_v1_", kHexLower, 64, 64},
    {"digitalocean-token", "doo_v1_", kHexLower, 64, 64},
    {"digitalocean-token", "dor_v1_", kHexLower, 64, 64},
    {"vault-token", "hvs.", kB64Url, 24, 0},  // service token
    {"vault-token", "hvb.", kB64Url, 24, 0},  // batch token
    {"databricks-token", "dapi", kHexLower, 32, 32},
    {"pulumi-token", "pul-", kHexLower, 40, 40},
    {"flyio-token", "fo1_", kB64Url, 40, 0},
    {"netlify-token", "nfp_", kAlnum, 36, 36},
    {"supabase-token", "sbp_", kHexLower, 40, 40},
    {"doppler-token", "dp.pt.", kAlnum, 40, 0},
    {"doppler-token", "dp.st.", "A-Za-z0-9._-", 40, 0},
    {"planetscale-token", "pscale_tkn_", "A-Za-z0-9_.-", 32, 0},
    {"planetscale-token", "pscale_pw_", "A-Za-z0-9_.-", 32, 0},
    {"heroku-key", "HRKU-", kB64Url, 30, 0},
    {"newrelic-key", "NRAK-", "A-Z0-9", 27, 27},
    {"sentry-token", "sntrys_", "A-Za-z0-9+/=_", 40, 0},
    {"sentry-token", "sntryu_", kHexLower, 64, 64},
    {"grafana-token", "glsa_", "A-Za-z0-9_", 32, 0},
    {"grafana-token", "glc_", "A-Za-z0-9+/=_-", 32, 0},
    {"age-key", "AGE-SECRET-KEY-1", "QPZRY9X8GF2TVDW0S3JN54KHCE6MUA7L", 58, 58},
    // Work tools and AI services (the common "sk-" form is api-key's).
    {"linear-key", "lin_api_", kAlnum, 40, 40},
    {"figma-token", "figd_", kB64Url, 40, 0},
    {"huggingface-token", "hf_", kAlnum, 30, 0},
    {"notion-token", "ntn_", kAlnum, 40, 0},
    {"notion-token", "secret_", kAlnum, 43, 43},
    {"postman-key", "PMAK-", "a-f0-9-", 59, 59},  // <24 hex>-<34 hex>
    {"contentful-token", "CFPAT-", kB64Url, 43, 43},
    {"buildkite-token", "bkua_", kHexLower, 40, 40},
    {"langsmith-key", "lsv2_pt_", "a-f0-9_", 32, 0},
    {"langsmith-key", "lsv2_sk_", "a-f0-9_", 32, 0},
    {"groq-key", "gsk_", kAlnum, 48, 0},
    {"replicate-token", "r8_", kAlnum, 37, 37},
    {"perplexity-key", "pplx-", kAlnum, 40, 0},
};

}  // namespace orvane::redact
