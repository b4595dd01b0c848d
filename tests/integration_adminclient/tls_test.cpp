// TLS is always verified: a control plane whose certificate no trusted authority signed is a
// transport failure before any request reaches it, and the same server is reached once its
// certificate is trusted. Plain HTTP carries signed requests to this computer only.
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "control/base/http.h"
#include "tests/integration_adminclient/fixture.h"

namespace orvane::testing {
namespace {

using adminclient::Request;

const base::Context kCtx = base::Context::Background();

// A self-signed certificate for 127.0.0.1 and localhost, written as PEM files.
bool writeSelfSigned(const std::string& certPath, const std::string& keyPath) {
  // Each step folds into ok, and ok && short-circuits the steps after a failure. The files are
  // closed and the certificate and key freed on every path that gets past the key.
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return false;
  X509* x = X509_new();
  // The value 2 selects X.509 version 3, because the version field is zero-based.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  // The certificate is valid from a minute ago until an hour from now, which allows for small
  // clock differences.
  X509_gmtime_adj(X509_getm_notBefore(x), -60);
  X509_gmtime_adj(X509_getm_notAfter(x), 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  // Subject and issuer are both x, so the extensions are built for a self-signed certificate.
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  bool ok = true;
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    ok = ok && ext != nullptr && X509_add_ext(x, ext, -1) == 1;
    X509_EXTENSION_free(ext);
  }
  ok = ok && X509_sign(x, key, EVP_sha256()) > 0;
  FILE* cf = std::fopen(certPath.c_str(), "w");
  FILE* kf = std::fopen(keyPath.c_str(), "w");
  ok = ok && cf != nullptr && kf != nullptr && PEM_write_X509(cf, x) == 1 &&
       PEM_write_PrivateKey(kf, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (cf != nullptr) std::fclose(cf);
  if (kf != nullptr) std::fclose(kf);
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

class TLSTest : public StandinTest {};

// errOf turns an unexpected success into an error, so the check fails on that error instead of
// reading a missing value.
template <class T>
base::Error errOf(const base::Result<T>& r) {
  return r ? base::Error("the call went through") : r.error();
}

TEST_F(TLSTest, AnUntrustedCertificateIsATransportFailureAndNothingIsSent) {
  std::string cert = tmp_ + "/cert.pem", key = tmp_ + "/key.pem";
  ASSERT_TRUE(writeSelfSigned(cert, key));
  // is_valid is false when the certificate or key could not be loaded.
  httplib::SSLServer srv(cert.c_str(), key.c_str());
  ASSERT_TRUE(srv.is_valid());
  std::atomic<int> hits{0};
  // Both handlers count hits. A count of 0 after the first block shows the handshake failed before
  // any request arrived.
  srv.Post(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content(R"({"ok":true,"result":[]})", "application/json");
  });
  srv.Get(R"(/.*)", [&](const httplib::Request&, httplib::Response& res) {
    ++hits;
    res.set_content("[]", "application/json");
  });
  int port = srv.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  // The server is started the same way as RawServer: bind, listen on a thread, then wait until it
  // is running.
  std::thread t([&] { srv.listen_after_bind(); });
  while (!srv.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  std::string base = "https://127.0.0.1:" + std::to_string(port);
  {
    auto c = NewClient();
    c.BaseURL = base;
    auto a = c.Call(kCtx, "device", "list", Request{});
    EXPECT_FALSE(a);
    if (!a) { EXPECT_TRUE(base::Is(a.error(), adminclient::ErrUnreachable)) << a.error().Message(); }
    auto v = c.Verbs(kCtx);
    EXPECT_FALSE(v);
    if (!v) { EXPECT_TRUE(base::Is(v.error(), adminclient::ErrUnreachable)) << v.error().Message(); }
    EXPECT_EQ(hits.load(), 0);
  }
  {
    // The same server with its certificate trusted: verification on, and it holds.
    auto c = NewClient();
    c.BaseURL = base;
    // Passing the written certificate as the trust source lets both the POST call and the GET for
    // verbs land, so hits reaches 2.
    c.HTTP = std::make_shared<base::http::Client>(base::http::Options{cert});
    auto a = c.Call(kCtx, "device", "list", Request{});
    EXPECT_TRUE(a && a->Response.OK) << (a ? a->Response.Error : a.error().Message());
    EXPECT_TRUE(c.Verbs(kCtx));
    EXPECT_EQ(hits.load(), 2);
  }
  {
    // Trusted, but named by a host the certificate doesn't hold.
    auto c = NewClient();
    // Whether the connection or the name check fails, the handler is never reached and hits stays
    // at 2.
    c.BaseURL = "https://127.0.0.2:" + std::to_string(port);
    c.HTTP = std::make_shared<base::http::Client>(base::http::Options{cert});
    auto a = c.Call(kCtx, "device", "list", Request{});
    EXPECT_FALSE(a);
    if (!a) { EXPECT_TRUE(base::Is(a.error(), adminclient::ErrUnreachable)) << a.error().Message(); }
    EXPECT_EQ(hits.load(), 2);
  }
  // Stopping the server first lets listen_after_bind return, so the join does not block.
  srv.stop();
  t.join();
}

TEST_F(TLSTest, PlainHTTPCarriesSignedRequestsToThisComputerOnly) {
  struct Case {
    const char* base;
    bool insecure;
  };
  // The cases are non-loopback plain-HTTP bases, which must be refused as insecure, and loopback
  // bases, which must pass that check and then fail as unreachable because nothing listens on port
  // 1.
  const Case cases[] = {
      {"http://control.example.invalid", true},
      {"http://10.255.255.1:9", true},
      {"http://[2001:db8::1]:9", true},
      {"http://127.0.0.1:1", false},  // loopback: sent (nothing listens: unreachable)
      {"http://localhost:1", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.base);
    auto c = NewClient();
    c.BaseURL = tc.base;
    // The five-second timeout keeps the loopback cases from hanging on a connection attempt.
    auto ctx = base::Context::Background().WithTimeout(std::chrono::seconds(5));
    // Each of these four entry points sends signed data, and each must apply the same rule.
    std::vector<base::Error> paths = {
        errOf(c.Call(ctx, "device", "list", Request{})),
        errOf(c.StepUp(ctx, "device", "suspend", adminclient::ArgsOf({{"device", "x"}}))),
        errOf(c.SignIn(ctx, adminclient::NewNonce(), "{}")),
        errOf(c.Signup(ctx, adminclient::NewNonce(), "inv", "Ann", "{}")),
    };
    for (const auto& err : paths) {
      EXPECT_EQ(base::Is(err, base::http::ErrInsecure), tc.insecure) << err.Message();
      if (!tc.insecure) { EXPECT_TRUE(base::Is(err, adminclient::ErrUnreachable)) << err.Message(); }
    }
  }
}

}  // namespace
}  // namespace orvane::testing
