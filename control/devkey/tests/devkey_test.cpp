// Device keys against a real software TPM (swtpm): every key here is made and used by the TPM
// through the tpm2 provider, as on a computer with a TPM chip.
#include "control/devkey/devkey.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/encoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/provider.h>
#include <openssl/bn.h>

#include "control/base/files.h"
#include "tests/support/swtpm.h"

namespace fs = std::filesystem;
using namespace orvane;
using testsupport::Swtpm;

namespace {

// Each test gets a fresh temporary home with XDG_DATA_HOME inside it, so KeysDir resolves to
// home_/data/Orvane/keys and no blob touches the real profile. The keygen provider is set back to
// "tpm2" at both ends because KeyNotHeldInHardwareIsRefused changes it for the whole process.
class DevkeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto tpm = testsupport::SwtpmForProcess();
    // A fatal failure in SetUp makes gtest skip the test body, so every test below can assume a
    // reachable software TPM.
    ASSERT_TRUE(tpm) << "swtpm is required for these tests: " << tpm.error().Message();
    // mkdtemp rewrites the six X's in place, so the template must be a writable array; nullptr
    // means no folder was made.
    char tmpl[] = "/tmp/orvane-devkey-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    ::setenv("HOME", home_.c_str(), 1);
    // Setting it here as well as in TearDown means each test starts with the TPM provider,
    // whichever test ran before.
    devkey::detail::SetKeygenProviderForTesting("tpm2");
  }
  void TearDown() override {
    devkey::detail::SetKeygenProviderForTesting("tpm2");
    fs::remove_all(home_);
  }
  // Written out by hand rather than taken from KeysDir, so tests check where blobs really land.
  std::string keysDir() const { return home_ + "/data/Orvane/keys"; }
  // A missing keys folder counts as empty, which lets tests assert that a refused opening left no
  // blob behind.
  std::vector<std::string> keyFiles() const {
    std::vector<std::string> out;
    if (!fs::exists(keysDir())) return out;
    for (const auto& e : fs::directory_iterator(keysDir())) out.push_back(e.path().filename().string());
    return out;
  }

  std::string home_;
};

// A PEM private key made by the given provider in a library context of the test's own.
std::string pemKey(const char* provider, const char* group) {
  // A library context of its own, so loading providers here leaves the one devkey uses untouched.
  // tpm2 is loaded even for software keys, which lets the same helper make TPM keys of other
  // groups (the P-384 case).
  OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
  OSSL_PROVIDER* def = OSSL_PROVIDER_load(lib, "default");
  OSSL_PROVIDER* tpm = OSSL_PROVIDER_load(lib, "tpm2");
  std::string propq = std::string("provider=") + provider;
  EVP_PKEY_CTX* kc = EVP_PKEY_CTX_new_from_name(lib, "EC", propq.c_str());
  EVP_PKEY* pkey = nullptr;
  // The group is copied into a mutable buffer because OSSL_PARAM_construct_utf8_string takes a
  // non-const pointer; a size of 0 makes OpenSSL take the string's own length.
  char g[16];
  std::snprintf(g, sizeof g, "%s", group);
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, g, 0),
                         OSSL_PARAM_construct_end()};
  std::string pem;
  // Any failing step leaves pem empty, and callers check for that with ASSERT_FALSE(pem.empty()).
  if (kc && EVP_PKEY_keygen_init(kc) == 1 && EVP_PKEY_CTX_set_params(kc, params) == 1 &&
      EVP_PKEY_generate(kc, &pkey) == 1) {
    unsigned char* data = nullptr;
    size_t len = 0;
    // The encoder is picked by the same property query, so the key is written out by the provider
    // that made it.
    OSSL_ENCODER_CTX* ec = OSSL_ENCODER_CTX_new_for_pkey(pkey, EVP_PKEY_KEYPAIR, "PEM", nullptr, propq.c_str());
    if (ec && OSSL_ENCODER_to_data(ec, &data, &len) == 1) {
      pem.assign(reinterpret_cast<char*>(data), len);
      OPENSSL_free(data);
    }
    OSSL_ENCODER_CTX_free(ec);
  }
  EVP_PKEY_free(pkey);
  EVP_PKEY_CTX_free(kc);
  // Providers are unloaded only if they loaded, and only after the key and contexts that use them
  // are freed; the library context goes last.
  if (tpm) OSSL_PROVIDER_unload(tpm);
  if (def) OSSL_PROVIDER_unload(def);
  OSSL_LIB_CTX_free(lib);
  return pem;
}

// Creates the parent folders and overwrites any existing file; the tests use it to plant blobs
// under a key's name.
void writeFile(const std::string& path, const std::string& data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

TEST_F(DevkeyTest, CreateFindSignVerifyDelete) {
  // Spaces in the name stay as they are in the file name (see KeyNamesStayInsideTheKeysFolder).
  const std::string name = "Orvane admin org_5abc 1a2b3c4d";
  auto made = devkey::Open(name, true);
  ASSERT_TRUE(made) << made.error().Message();
  auto& key = *made;
  EXPECT_TRUE(key->Created());
  protocol::PublicKey pub = key->Public();
  EXPECT_EQ(pub.Alg, "es256");
  ASSERT_EQ(pub.Raw.size(), 65u);
  // 65 bytes is the uncompressed SEC1 form: the 0x04 prefix, then 32 bytes of X and 32 of Y.
  EXPECT_EQ(pub.Raw[0], 4);
  EXPECT_TRUE(pub.Validate());

  auto sig = key->Sign("the request");
  ASSERT_TRUE(sig) << sig.error().Message();
  // 64 bytes: r and s of 32 bytes each, side by side, not DER.
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_TRUE(pub.VerifySig("the request", *sig));
  EXPECT_FALSE(pub.VerifySig("another request", *sig));
  // Closed before the file checks and the reopening, so the second Open must find the key from its
  // blob alone.
  key->Close();

  // The blob is the TPM's wrapped key, private to the owner, in an owner-only folder.
  auto file = devkey::KeyFile(name);
  ASSERT_TRUE(file);
  struct stat st {};
  ASSERT_EQ(::stat(file->c_str(), &st), 0);
  // Only the mode bits are compared: 0600 for the blob, and 0700 for the keys folder below.
  EXPECT_EQ(st.st_mode & 0777, 0600);
  ASSERT_EQ(::stat(keysDir().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700);
  auto blob = base::files::ReadFile(*file);
  ASSERT_TRUE(blob);
  EXPECT_NE(blob->find("TSS2 PRIVATE KEY"), std::string::npos);

  auto again = devkey::Open(name, false);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_FALSE((*again)->Created());
  // Opening without create must give back the very same TPM key, which is shown by the equal
  // public key and by signatures that verify against the first pub.
  EXPECT_EQ((*again)->Public(), pub);
  auto sig2 = (*again)->Sign("later");
  ASSERT_TRUE(sig2);
  EXPECT_TRUE(pub.VerifySig("later", *sig2));
  (*again)->Close();

  // The "" store is the TPM store, so KeyID goes through Open without create and must agree with
  // the public key's own Kid.
  auto kid = devkey::KeyID("", name);
  ASSERT_TRUE(kid) << kid.error().Message();
  EXPECT_EQ(*kid, pub.Kid());

  ASSERT_TRUE(devkey::Delete(name));
  auto gone = devkey::Open(name, false);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), devkey::ErrNotFound));
  EXPECT_TRUE(keyFiles().empty());
  // A second Delete fails because nothing is left to delete.
  EXPECT_FALSE(devkey::Delete(name));
}

TEST_F(DevkeyTest, MissingKeyWithoutCreateLeavesNothing) {
  auto r = devkey::Open("Orvane admin org_x nothere", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "devkey: no such key");
  EXPECT_TRUE(base::Is(r.error(), devkey::ErrNotFound));
  EXPECT_TRUE(keyFiles().empty());

  // An empty name is refused even with create, before any blob or folder is made.
  auto empty = devkey::Open("", true);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "devkey: a key name is required");
}

TEST_F(DevkeyTest, PrivateHalfStaysInTheTPM) {
  const std::string name = "export check";
  auto key = devkey::Open(name, true);
  ASSERT_TRUE(key) << key.error().Message();
  (*key)->Close();
  auto blob = base::files::ReadFile(*devkey::KeyFile(name));
  ASSERT_TRUE(blob);

  // Outside the TPM the blob is no key at all.
  EVP_PKEY* soft = nullptr;
  {
    // With only the default provider, the wrapped blob can't be parsed as a private key at all.
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(lib, "default");
    BIO* bio = BIO_new_mem_buf(blob->data(), static_cast<int>(blob->size()));
    soft = PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, lib, nullptr);
    BIO_free(bio);
    EXPECT_EQ(soft, nullptr);
    EVP_PKEY_free(soft);
    OSSL_PROVIDER_unload(def);
    OSSL_LIB_CTX_free(lib);
  }
  // Through the TPM, asking for the private scalar fails.
  {
    OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
    OSSL_PROVIDER* def = OSSL_PROVIDER_load(lib, "default");
    OSSL_PROVIDER* tpm = OSSL_PROVIDER_load(lib, "tpm2");
    ASSERT_NE(tpm, nullptr);
    BIO* bio = BIO_new_mem_buf(blob->data(), static_cast<int>(blob->size()));
    // With tpm2 loaded, the same blob parses into a key handle, but asking it for the private
    // scalar must not return 1.
    EVP_PKEY* held = PEM_read_bio_PrivateKey_ex(bio, nullptr, nullptr, nullptr, lib, nullptr);
    BIO_free(bio);
    ASSERT_NE(held, nullptr);
    BIGNUM* priv = nullptr;
    EXPECT_NE(EVP_PKEY_get_bn_param(held, OSSL_PKEY_PARAM_PRIV_KEY, &priv), 1);
    BN_free(priv);
    EVP_PKEY_free(held);
    OSSL_PROVIDER_unload(tpm);
    OSSL_PROVIDER_unload(def);
    OSSL_LIB_CTX_free(lib);
  }
  ASSERT_TRUE(devkey::Delete(name));
}

// Re-encodes a TPM key blob with its object attributes replaced.
std::string withAttributes(const std::string& pem, std::uint32_t attrs) {
  // Takes the PEM apart into label, header and DER, and overwrites the four bytes that follow the
  // first match, big-endian: attrs 0x00050072 is written as 00 05 00 72, with shifts of 24, 16, 8
  // and 0.
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* der = nullptr;
  long len = 0;
  PEM_read_bio(in, &name, &header, &der, &len);
  BIO_free(in);
  std::string d(reinterpret_cast<char*>(der), static_cast<size_t>(len));
  // TPMT_PUBLIC of an ECC key with SHA-256 names: type 0x0023, nameAlg 0x000b, attributes.
  auto at = d.find(std::string("\x00\x23\x00\x0b", 4));
  // When the pattern isn't found, the blob comes back re-encoded but otherwise unchanged.
  if (at != std::string::npos) {
    for (int i = 0; i < 4; ++i) d[at + 4 + i] = static_cast<char>((attrs >> (24 - 8 * i)) & 0xff);
  }
  BIO* out = BIO_new(BIO_s_mem());
  PEM_write_bio(out, name, header, reinterpret_cast<const unsigned char*>(d.data()), static_cast<long>(d.size()));
  char* data = nullptr;
  // BIO_get_mem_data points into the BIO's own buffer, so the bytes are copied into result before
  // BIO_free.
  long n = BIO_get_mem_data(out, &data);
  std::string result(data, static_cast<size_t>(n));
  BIO_free(out);
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(der);
  return result;
}

TEST_F(DevkeyTest, BlobAttributesKeepTheKeyInTheTPM) {
  auto key = devkey::Open("attrs", true);
  ASSERT_TRUE(key) << key.error().Message();
  (*key)->Close();
  auto file = devkey::KeyFile("attrs");
  std::string pem = *base::files::ReadFile(*file);
  auto attrs = devkey::detail::BlobAttributes(pem);
  ASSERT_TRUE(attrs) << attrs.error().Message();
  // These are TPMA_OBJECT bit values, and the masked compare requires all four to be set on a key
  // that Open made.
  constexpr std::uint32_t kFixedTPM = 0x2, kFixedParent = 0x10, kSensitiveDataOrigin = 0x20, kSign = 0x40000;
  EXPECT_EQ(*attrs & (kFixedTPM | kFixedParent | kSensitiveDataOrigin | kSign),
            kFixedTPM | kFixedParent | kSensitiveDataOrigin | kSign);

  // A blob that claims a duplicable key reads as such, and is never used.
  std::string duplicable = withAttributes(pem, *attrs & ~(kFixedTPM | kFixedParent));
  // BlobAttributes reads back exactly the patched value, so it reads the field at that spot, and
  // Open then refuses the blob.
  auto changed = devkey::detail::BlobAttributes(duplicable);
  ASSERT_TRUE(changed);
  EXPECT_EQ(*changed, *attrs & ~(kFixedTPM | kFixedParent));
  writeFile(*file, duplicable);
  EXPECT_FALSE(devkey::Open("attrs", false));

  // BlobAttributes fails on an ordinary PEM private key and on text that isn't PEM at all.
  EXPECT_FALSE(devkey::detail::BlobAttributes(pemKey("default", "P-256")));
  EXPECT_FALSE(devkey::detail::BlobAttributes("not a key"));
}

// DER: one tag-length-value.
std::string der(unsigned char tag, const std::string& content) {
  // The DER length takes three forms: below 0x80 it is one byte; below 0x100 it is 0x81 and one
  // byte (200 gives 81 C8); otherwise it is 0x82 and two bytes (300 gives 82 01 2C). Content of
  // 0x10000 bytes or more doesn't fit the last form.
  std::string out(1, static_cast<char>(tag));
  std::size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<char>(n));
  } else if (n < 0x100) {
    out += "\x81";
    out.push_back(static_cast<char>(n));
  } else {
    out += "\x82";
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xff));
  }
  return out + content;
}

// A P-256 signing key made inside the TPM by the TPM tools with the given object attributes,
// under the owner's standard storage key (the parent the tpm2 provider uses), as a
// "TSS2 PRIVATE KEY" file. Empty when the tools failed; `log` says why.
std::string toolKey(const Swtpm& tpm, const std::string& dir, const std::string& attrs, std::string& log) {
  // The TPM tools reach the same software TPM through TPM2TOOLS_TCTI, so the key is held by the
  // TPM that devkey opens, but it is made outside devkey.
  fs::create_directories(dir);
  const std::string out = dir + "/tools.log";
  ::setenv("TPM2TOOLS_TCTI", tpm.Tcti().c_str(), 1);
  const std::vector<std::string> steps = {
      "tpm2_createprimary -Q -C o -g sha256 -G ecc256:aes128cfb -a "
      "'userwithauth|restricted|decrypt|noda|fixedtpm|fixedparent|sensitivedataorigin' -c " + dir + "/primary.ctx",
      "tpm2_create -Q -C " + dir + "/primary.ctx -g sha256 -G ecc256:ecdsa-sha256 -a '" + attrs + "' -u " + dir +
          "/key.pub -r " + dir + "/key.priv",
      // Without a resource manager the tools leave their objects loaded: free the slots.
      "tpm2_flushcontext -t", "tpm2_flushcontext -s"};
  for (const auto& step : steps) {
    // Each step appends its output to tools.log; the first one that exits nonzero stops the run,
    // and log gets its command and the log so far.
    if (std::system((step + " >>" + out + " 2>&1").c_str()) != 0) {
      log = step + ": " + base::files::ReadFile(out).value_or("");
      return "";
    }
  }
  auto pub = base::files::ReadFile(dir + "/key.pub");
  auto priv = base::files::ReadFile(dir + "/key.priv");
  // Unreadable key files also give "", but with log left as it was.
  if (!pub || !priv) return "";
  // SEQUENCE { type 2.23.133.10.1.3, [0] emptyAuth TRUE, parent 0x40000001, public, private }
  std::string body = der(0x06, std::string("\x67\x81\x05\x0a\x01\x03", 6)) +
                     der(0xa0, der(0x01, std::string(1, '\xff'))) +
                     der(0x02, std::string("\x40\x00\x00\x01", 4)) + der(0x04, *pub) + der(0x04, *priv);
  // The fields are wrapped in a SEQUENCE and written under the "TSS2 PRIVATE KEY" label with an
  // empty header.
  std::string d = der(0x30, body);
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio(bio, "TSS2 PRIVATE KEY", "", reinterpret_cast<const unsigned char*>(d.data()),
                static_cast<long>(d.size()));
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return pem;
}

// A key that the TPM really holds but would let move to another parent (no fixedTPM and
// fixedParent) is refused, and, not being made by this opening, left where it is. The same key
// with those attributes opens and signs, so the refusal is the attributes' doing.
TEST_F(DevkeyTest, DuplicableTPMKeyIsRefused) {
  // The two cases differ only in fixedtpm|fixedparent, so any difference in the outcome comes from
  // those two bits.
  struct Case {
    std::string name, attrs, wantErr;  // wantErr empty: opens
  };
  std::vector<Case> cases = {
      {"duplicable", "sign|userwithauth|sensitivedataorigin",
       "devkey: the key's private half can be exported: refused"},
      {"fixed", "sign|userwithauth|sensitivedataorigin|fixedtpm|fixedparent", ""},
  };
  for (const auto& c : cases) {
    std::string log;
    std::string pem = toolKey(**testsupport::SwtpmForProcess(), home_ + "/tools-" + c.name, c.attrs, log);
    ASSERT_FALSE(pem.empty()) << c.name << ": " << log;
    auto file = devkey::KeyFile(c.name);
    ASSERT_TRUE(file);
    writeFile(*file, pem);
    // With create too, an existing blob is neither replaced nor deleted, so the file must survive
    // both passes.
    for (bool create : {false, true}) {
      auto key = devkey::Open(c.name, create);
      if (c.wantErr.empty()) {
        ASSERT_TRUE(key) << c.name << ": " << key.error().Message();
        EXPECT_FALSE((*key)->Created());
        auto sig = (*key)->Sign("m");
        ASSERT_TRUE(sig) << sig.error().Message();
        EXPECT_TRUE((*key)->Public().VerifySig("m", *sig));
        (*key)->Close();
      } else {
        ASSERT_FALSE(key) << c.name;
        EXPECT_EQ(key.error().Message(), c.wantErr);
      }
      EXPECT_TRUE(fs::exists(*file)) << c.name;
    }
    auto del = devkey::Delete(c.name);
    // Delete runs Open's checks first, so it fails for the duplicable key and succeeds for the
    // fixed one.
    EXPECT_EQ(del.has_value(), c.wantErr.empty()) << c.name;  // Delete runs the same checks
  }
}

TEST_F(DevkeyTest, KeyNotHeldInHardwareIsRefused) {
  // A key made in software by this opening is refused and deleted again.
  devkey::detail::SetKeygenProviderForTesting("default");
  // With the "default" provider, this opening makes a software key; it is refused with impl type
  // 0x0 and, since this opening made it, deleted, so no blob remains.
  auto made = devkey::Open("software made", true);
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().Message(), "devkey: the key isn't held in hardware (impl type 0x0): refused");
  EXPECT_TRUE(keyFiles().empty());
  devkey::detail::SetKeygenProviderForTesting("tpm2");

  // A software key someone left under a key's name is refused but not deleted: it isn't ours.
  std::string pem = pemKey("default", "P-256");
  // A software key planted under a name wasn't made by the opening, so it is refused but stays on
  // disk, with or without create.
  ASSERT_FALSE(pem.empty());
  auto file = devkey::KeyFile("planted");
  ASSERT_TRUE(file);
  writeFile(*file, pem);
  auto planted = devkey::Open("planted", false);
  ASSERT_FALSE(planted);
  EXPECT_EQ(planted.error().Message(), "devkey: the key isn't held in hardware (impl type 0x0): refused");
  EXPECT_TRUE(fs::exists(*file));
  auto withCreate = devkey::Open("planted", true);
  ASSERT_FALSE(withCreate);
  EXPECT_TRUE(fs::exists(*file));
}

TEST_F(DevkeyTest, PublicKeyOfAnotherSizeIsRefused) {
  // A P-384 key made by tpm2 gets past the hardware checks and is refused only for its public
  // blob: 97 bytes, which is 1 + 48 + 48, not 65.
  std::string pem = pemKey("tpm2", "P-384");
  ASSERT_FALSE(pem.empty());
  auto file = devkey::KeyFile("p384");
  ASSERT_TRUE(file);
  writeFile(*file, pem);
  auto r = devkey::Open("p384", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "devkey: unexpected public blob (97 bytes)");
}

TEST_F(DevkeyTest, CloseTwiceThenSignFails) {
  auto key = devkey::Open("closing", true);
  ASSERT_TRUE(key) << key.error().Message();
  (*key)->Close();
  (*key)->Close();
  auto sig = (*key)->Sign("x");
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().Message(), "devkey: closed");
  EXPECT_EQ((*key)->Public().Raw.size(), 65u);  // fixed at opening, still readable
}

TEST_F(DevkeyTest, ConcurrentSignaturesOnOneKey) {
  auto key = devkey::Open("shared", true);
  ASSERT_TRUE(key) << key.error().Message();
  // The raw pointer is shared by all the threads while the unique_ptr keeps owning the key until
  // the test ends.
  devkey::Key* k = key->get();
  std::vector<std::thread> threads;
  std::atomic<int> good{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value so every message is distinct; 4 threads times 5 signatures must give
    // 20 good ones, which needs Sign to work when called from several threads at once (Key carries
    // a mutex).
    threads.emplace_back([&, t] {
      for (int i = 0; i < 5; ++i) {
        std::string msg = "msg " + std::to_string(t) + "/" + std::to_string(i);
        auto sig = k->Sign(msg);
        if (sig && k->Public().VerifySig(msg, *sig)) ++good;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(good.load(), 20);
}

TEST_F(DevkeyTest, KeyNamesStayInsideTheKeysFolder) {
  auto file = devkey::KeyFile("../../etc/x");
  ASSERT_TRUE(file);
  // '.' becomes %2E and '/' becomes %2F, so the name can't climb out of the folder; spaces stay,
  // and ".tss2" is added.
  EXPECT_EQ(*file, keysDir() + "/%2E%2E%2F%2E%2E%2Fetc%2Fx.tss2");
  auto a = devkey::KeyFile("Orvane admin org_1 abc");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, keysDir() + "/Orvane admin org_1 abc.tss2");
  // Escaping keeps names apart: "%" itself is escaped.
  EXPECT_NE(*devkey::KeyFile("a%2Fb"), *devkey::KeyFile("a/b"));
}

// Only "" opens a key. "browser" has its own message, any other name is unknown (the case matters:
// "TPM" is refused), and neither OpenStore nor KeyID makes a blob for them.
TEST_F(DevkeyTest, KeyStores) {
  struct Case {
    std::string store, want;
  };
  std::vector<Case> cases = {
      {"browser", "this profile's key is kept by a browser: sign in there, or with orvane login on this computer"},
      {"vault", "the profile's key store \"vault\" isn't one this build knows"},
      {"TPM", "the profile's key store \"TPM\" isn't one this build knows"},
  };
  for (const auto& c : cases) {
    auto r = devkey::OpenStore(c.store, "any", true);
    ASSERT_FALSE(r) << c.store;
    EXPECT_EQ(r.error().Message(), c.want);
    auto kid = devkey::KeyID(c.store, "any");
    ASSERT_FALSE(kid);
    EXPECT_EQ(kid.error().Message(), c.want);
  }
  EXPECT_TRUE(keyFiles().empty());

  auto tpm = devkey::OpenStore("", "store key", true);
  ASSERT_TRUE(tpm) << tpm.error().Message();
  auto sig = (*tpm)->Sign("m");
  ASSERT_TRUE(sig);
  EXPECT_TRUE((*tpm)->Public().VerifySig("m", *sig));
  (*tpm)->Close();
}

TEST_F(DevkeyTest, SoftwareSignerAsDeviceKey) {
  // An Ed25519 signer wrapped as a device key signs and verifies with "ed25519" as its algorithm;
  // closing it twice does nothing.
  auto signer = std::make_shared<protocol::Ed25519Signer>(protocol::NewEd25519Signer());
  devkey::SignerKey key(signer);
  auto sig = key.Sign("hello");
  ASSERT_TRUE(sig);
  EXPECT_TRUE(key.Public().VerifySig("hello", *sig));
  EXPECT_EQ(key.Public().Alg, "ed25519");
  key.Close();
  key.Close();
}

// Without any TPM (no device and no TCTI), every way in says so plainly and leaves nothing
// behind. The device looked for is moved to a path that can't exist, so this runs the same on a
// computer with a TPM chip.
TEST(DevkeyNoTPM, Unsupported) {
  // A plain TEST, not the fixture, because it must run without swtpm; it saves and restores the
  // environment itself.
  char tmpl[] = "/tmp/orvane-notpm-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string home = tmpl;
  const std::string device = home + "/no-tpmrm0";
  const char* old = std::getenv("TPM2OPENSSL_TCTI");
  std::string saved = old ? old : "";
  const char* oldData = std::getenv("XDG_DATA_HOME");
  std::string savedData = oldData ? oldData : "";
  ::unsetenv("TPM2OPENSSL_TCTI");
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  // The device is pointed at a path inside a new temporary folder, where nothing exists, so
  // TpmPresent finds no device even on a computer that has a chip.
  devkey::detail::SetTpmDeviceForTesting(device);

  const std::string want = "devkey: no TPM-held device key on this platform: no TPM device (no " + device +
                           ", and TPM2OPENSSL_TCTI is not set)";
  // Results are gathered first and checked only after the environment is put back; a success is
  // turned into an error named after the step, so it fails the ErrUnsupported check.
  std::vector<std::pair<std::string, base::Error>> got;
  for (bool create : {true, false}) {
    auto r = devkey::Open("Orvane admin org_1 abcdefgh", create);
    got.emplace_back(create ? "open, create" : "open", r ? base::Error("opened") : r.error());
  }
  auto del = devkey::Delete("Orvane admin org_1 abcdefgh");
  got.emplace_back("delete", del ? base::Error("deleted") : del.error());
  auto kid = devkey::KeyID("", "Orvane admin org_1 abcdefgh");
  got.emplace_back("key id", kid ? base::Error("key id") : kid.error());
  // Checked before remove_all, since a refused opening must not even create the data folder.
  const bool leftSomething = fs::exists(home + "/data");

  devkey::detail::SetTpmDeviceForTesting("");
  // An empty saved value is taken as unset, so the variable stays removed.
  if (!saved.empty()) ::setenv("TPM2OPENSSL_TCTI", saved.c_str(), 1);
  if (!savedData.empty()) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
  else ::unsetenv("XDG_DATA_HOME");
  fs::remove_all(home);

  for (const auto& [what, err] : got) {
    EXPECT_TRUE(base::Is(err, devkey::ErrUnsupported)) << what << ": " << err.Message();
    EXPECT_EQ(err.Message(), want) << what;
  }
  EXPECT_FALSE(leftSomething) << "a refused opening made the keys folder";
}

}  // namespace

namespace {

// The tpm2 provider puts the TPM's response code in front of its decoded text.
TEST(TpmAnswer, CodeOfTheProvidersErrorData) {
  // The number before " tpm:" is read as decimal: 2446 is 0x98E and 2337 is 0x921. Empty data,
  // text without a number, or digits run into letters ("12ab") all give 0.
  struct Case {
    const char* data;
    std::uint32_t want;
  };
  for (const auto& c : std::vector<Case>{
           {"2446 tpm:session(1):the authorization HMAC check failed and DA counter incremented", 0x98E},
           {"2337 tpm:warn(2.0): authorizations for objects subject to DA protection are not allowed", 0x921},
           {"", 0},
           {"tpm:session(1): no number", 0},
           {"12ab what", 0},
       }) {
    EXPECT_EQ(devkey::detail::TpmCodeOf(c.data), c.want) << c.data;
  }
}

}  // namespace
