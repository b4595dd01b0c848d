// The security-key authenticator against a CTAP2 key played here over libfido2's HID
// functions: the requests libfido2 actually sends (read back as CBOR), and the answers turned
// into the JSON control receives.
#include <cbor.h>
#include <fido.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>

#include "control/base/crypto.h"
#include "control/base/encoding.h"
#include "tests/support/swtpm.h"
#include "control/signin/dev_authenticator.h"
#include "control/signin/es256.h"
#include "control/signin/fido2_request.h"
#include "control/signin/platform.h"
#include "control/signin/tests/test_util.h"
#include "control/signin/tpm_platform.h"
#include "control/signin/webauthn_data.h"
#include "control/signin/webauthn_verify.h"

using namespace orvane;
using namespace orvane::signin;

namespace {

// One HID report is 64 bytes. Writes from libfido2 carry one extra leading report-id byte.
constexpr std::size_t kReport = 64;
constexpr std::uint8_t kCmdInit = 0x06, kCmdCbor = 0x10;
constexpr std::uint8_t kGetInfo = 0x04;

// Deleter that lets an Item release its libcbor reference with cbor_decref when it goes out of
// scope.
struct ItemFree {
  void operator()(cbor_item_t* i) const { cbor_decref(&i); }
};
using Item = std::unique_ptr<cbor_item_t, ItemFree>;

// CBOR in diagnostic notation, map entries in the order of their rendered keys.
std::string diag(cbor_item_t* i) {
  switch (cbor_typeof(i)) {
    case CBOR_TYPE_UINT:
      return std::to_string(cbor_get_int(i));
    case CBOR_TYPE_NEGINT:
      // libcbor stores a negative integer n as -1 - n, so a stored 6 prints as -7.
      return "-" + std::to_string(cbor_get_int(i) + 1);
    case CBOR_TYPE_BYTESTRING:
      return "h'" +
             base::HexEncode(std::string_view(reinterpret_cast<const char*>(cbor_bytestring_handle(i)),
                                              cbor_bytestring_length(i))) +
             "'";
    case CBOR_TYPE_STRING:
      return "\"" + std::string(reinterpret_cast<const char*>(cbor_string_handle(i)), cbor_string_length(i)) + "\"";
    case CBOR_TYPE_ARRAY: {
      std::string out = "[";
      for (std::size_t k = 0; k < cbor_array_size(i); ++k) {
        if (k) out += ", ";
        out += diag(cbor_array_handle(i)[k]);
      }
      return out + "]";
    }
    case CBOR_TYPE_MAP: {
      // Entries are sorted by their rendered key text, so a key 10 would sort before 2. The
      // expected strings in the tests follow this order.
      std::map<std::string, std::string> entries;
      for (std::size_t k = 0; k < cbor_map_size(i); ++k) {
        entries[diag(cbor_map_handle(i)[k].key)] = diag(cbor_map_handle(i)[k].value);
      }
      std::string out = "{";
      for (const auto& [k, v] : entries) {
        if (out.size() > 1) out += ", ";
        out += k + ": " + v;
      }
      return out + "}";
    }
    // Any simple or float value other than a bool prints as null.
    case CBOR_TYPE_FLOAT_CTRL:
      if (cbor_is_bool(i)) return cbor_get_bool(i) ? "true" : "false";
      return "null";
    default:
      return "?";
  }
}

// cbor_serialize_alloc returns the used length and a buffer the caller must release. The buffer is
// copied into a string and then freed.
std::string encode(cbor_item_t* i) {
  unsigned char* buf = nullptr;
  std::size_t size = 0;
  std::size_t n = cbor_serialize_alloc(i, &buf, &size);
  std::string out(reinterpret_cast<char*>(buf), n);
  std::free(buf);
  return out;
}

Item bytes(std::string_view b) {
  return Item(cbor_build_bytestring(reinterpret_cast<const unsigned char*>(b.data()), b.size()));
}
Item text(const char* t) { return Item(cbor_build_string(t)); }
// Takes ownership of both items. release() hands them to cbor_move, so the map ends up holding
// their only reference.
void put(cbor_item_t* map, Item key, Item value) {
  cbor_map_add(map, cbor_pair{cbor_move(key.release()), cbor_move(value.release())});
}
Item uintKey(std::uint8_t k) { return Item(cbor_build_uint8(k)); }

// A CTAP2 key on the other side of libfido2's HID functions. It answers CTAPHID_INIT and
// authenticatorGetInfo itself; every other command is recorded and answered by Answer.
class FakeKey {
 public:
  // Gives the status byte and CBOR answer for a command (its byte, then its CBOR).
  std::function<std::string(std::uint8_t command, cbor_item_t* request)> Answer;
  std::vector<std::string> Requests;  // diagnostic notation of each command's CBOR

  // The four callbacks libfido2 calls. They are static and reach the key through the handle that
  // open returns.
  static fido_dev_io_t IO() { return fido_dev_io_t{&open, &close, &read, &write}; }
  // The fixture sets this and open hands it out as the device handle, so only one FakeKey can be
  // in use at a time.
  static FakeKey* current;

 private:
  static void* open(const char*) { return current; }
  static void close(void*) {}
  // Gives out one queued 64-byte report per call. When nothing is queued or the buffer is too
  // short, it returns -1.
  static int read(void* h, unsigned char* buf, std::size_t len, int) {
    auto* k = static_cast<FakeKey*>(h);
    if (k->out_.empty() || len < kReport) return -1;
    std::memcpy(buf, k->out_.front().data(), kReport);
    k->out_.pop_front();
    return static_cast<int>(kReport);
  }
  static int write(void* h, const unsigned char* buf, std::size_t len) {
    auto* k = static_cast<FakeKey*>(h);
    if (len != kReport + 1) return -1;  // report id, then one report
    k->frame(std::string(reinterpret_cast<const char*>(buf) + 1, kReport));
    return static_cast<int>(len);
  }

  // Reassembles a CTAPHID message. An initialization frame has the high bit set in byte 4 and
  // carries the channel id in bytes 0–3, the command, a big-endian length in bytes 5–6, and up to
  // 57 data bytes. A continuation frame has a sequence byte at 4 and up to 59 data bytes. A
  // 100-byte message arrives as 57 bytes, then 43.
  void frame(const std::string& f) {
    const auto b = static_cast<std::uint8_t>(f[4]);
    if (b & 0x80) {
      cid_ = f.substr(0, 4);
      cmd_ = b & 0x7f;
      want_ = (static_cast<std::uint8_t>(f[5]) << 8) | static_cast<std::uint8_t>(f[6]);
      in_ = f.substr(7, std::min<std::size_t>(want_, kReport - 7));
    } else {
      in_ += f.substr(5, std::min<std::size_t>(want_ - in_.size(), kReport - 5));
    }
    // The message is handled once want_ bytes have arrived. A zero-length message is handled on
    // its first frame.
    if (in_.size() >= want_) handle();
  }

  void handle() {
    if (cmd_ == kCmdInit) {
      // The nonce echoed, a channel, protocol 2, version 1.0.0, and CBOR spoken.
      reply(kCmdInit, in_.substr(0, 8) + std::string("\x01\x02\x03\x04\x02\x01\x00\x00\x04", 9));
      return;
    }
    // A command other than CBOR, or a CBOR message with no bytes, gets a one-byte reply and is not
    // recorded.
    if (cmd_ != kCmdCbor || in_.empty()) return reply(0x3f, std::string(1, '\x01'));
    const auto command = static_cast<std::uint8_t>(in_[0]);
    // GetInfo is answered here and never recorded, so Requests holds only the commands the tests
    // set Answer for.
    if (command == kGetInfo) {
      Item info(cbor_new_definite_map(3));
      Item versions(cbor_new_definite_array(1));
      cbor_array_push(versions.get(), cbor_move(cbor_build_string("FIDO_2_0")));
      put(info.get(), uintKey(1), std::move(versions));
      put(info.get(), uintKey(3), bytes(std::string(16, '\0')));
      put(info.get(), uintKey(5), Item(cbor_build_uint16(1200)));
      return reply(kCmdCbor, std::string(1, '\0') + encode(info.get()));
    }
    cbor_load_result res{};
    // The CBOR starts after the command byte. A body that doesn't parse is recorded as "?" and
    // still goes to Answer as null.
    Item request(cbor_load(reinterpret_cast<const unsigned char*>(in_.data()) + 1, in_.size() - 1, &res));
    Requests.push_back(std::to_string(command) + " " + (request ? diag(request.get()) : "?"));
    // With no Answer set, the key replies with the single non-zero status byte 0x01 and no CBOR.
    reply(kCmdCbor, Answer ? Answer(command, request.get()) : std::string(1, '\x01'));
  }

  // Splits payload into one initialization frame of up to 57 bytes, then continuation frames of up
  // to 59 bytes numbered from 0. Each frame is zero-padded to 64 bytes and queued for read.
  void reply(std::uint8_t cmd, const std::string& payload) {
    std::string f = cid_ + static_cast<char>(0x80 | cmd) + static_cast<char>(payload.size() >> 8) +
                    static_cast<char>(payload.size() & 0xff);
    std::size_t at = std::min(payload.size(), kReport - 7);
    f += payload.substr(0, at);
    f.resize(kReport, '\0');
    out_.push_back(f);
    for (std::uint8_t seq = 0; at < payload.size(); ++seq) {
      std::string c = cid_ + static_cast<char>(seq);
      std::size_t n = std::min(payload.size() - at, kReport - 5);
      c += payload.substr(at, n);
      at += n;
      c.resize(kReport, '\0');
      out_.push_back(c);
    }
  }

  std::deque<std::string> out_;
  std::string in_, cid_;
  std::uint8_t cmd_ = 0;
  std::size_t want_ = 0;
};
FakeKey* FakeKey::current = nullptr;

// Puts a fake key in place of the plugged-in ones for one test.
class Fido2Device : public ::testing::Test {
 protected:
  // current must be set before libfido2 opens the device, because open returns it as the handle.
  void SetUp() override {
    FakeKey::current = &key_;
    // Routes libfido2's device I/O to the fake key. TearDown clears it so later tests see no key.
    detail::SetDeviceIOForTesting(&io_);
  }
  void TearDown() override {
    detail::SetDeviceIOForTesting(nullptr);
    FakeKey::current = nullptr;
  }

  static std::string bytesOf(cbor_item_t* i) {
    return std::string(reinterpret_cast<const char*>(cbor_bytestring_handle(i)), cbor_bytestring_length(i));
  }
  // The byte string under an integer key of a request.
  static std::string member(cbor_item_t* map, std::uint64_t key) {
    for (std::size_t k = 0; k < cbor_map_size(map); ++k) {
      auto p = cbor_map_handle(map)[k];
      if (cbor_isa_uint(p.key) && cbor_get_int(p.key) == key && cbor_isa_bytestring(p.value)) {
        return bytesOf(p.value);
      }
    }
    return "";
  }

  FakeKey key_;
  fido_dev_io_t io_ = FakeKey::IO();
  // The RP has no name. The registration test expects its id to be sent as the name too.
  const RP rp_{"example.com", "https://example.com", ""};
  // The user id holds a zero byte, so the test shows it travels as raw bytes.
  const User user_{std::string("\x00\x01\x02", 3), "ada@example.com", "Ada"};
};

TEST_F(Fido2Device, RegistrationSendsTheRequestAndGivesVerifiableJSON) {
  auto cred = ES256Key::Generate();
  ASSERT_TRUE(cred);
  const std::string credId = base::RandomBytes(16);
  // Member 1 of a registration request is the client data hash. The key signs authData followed by
  // that hash and answers in packed format, signed with the credential itself.
  key_.Answer = [&](std::uint8_t, cbor_item_t* req) {
    const std::string cdh = member(req, 1);
    webauthn::AuthData ad;
    ad.RPIDHash = base::Sha256("example.com");
    ad.Flags = webauthn::kFlagUP | webauthn::kFlagUV | webauthn::kFlagAT;
    ad.SignCount = 0;
    ad.Credential = webauthn::AttestedCredential{
        .AAGUID = std::string(16, '\0'), .CredentialID = credId, .PublicKey = cred->PublicRaw()};
    const std::string authData = webauthn::EncodeAuthData(ad);
    auto sig = cred->Sign(authData + cdh);
    Item att(cbor_new_definite_map(2));
    // cbor_build_negint8(6) encodes -7, the ES256 algorithm the request asked for.
    put(att.get(), text("alg"), Item(cbor_build_negint8(6)));
    put(att.get(), text("sig"), bytes(*sig));
    Item out(cbor_new_definite_map(3));
    put(out.get(), uintKey(1), text("packed"));
    put(out.get(), uintKey(2), bytes(authData));
    put(out.get(), uintKey(3), std::move(att));
    // A leading zero status byte marks success.
    return std::string(1, '\0') + encode(out.get());
  };

  Fido2Platform platform;
  auto reg = platform.Register(rp_, user_, "abc");
  ASSERT_TRUE(reg) << reg.error().Message();

  // What went to the key: the client data hash, the relying party (named by its id when it has
  // no name), the user, ES256, and resident key and user verification required.
  const std::string cd = ClientData(kTypeCreate, "abc", rp_.Origin);
  ASSERT_EQ(key_.Requests.size(), 1u);
  EXPECT_EQ(key_.Requests[0],
            "1 {1: h'" + base::HexEncode(base::Sha256(cd)) +
                "', 2: {\"id\": \"example.com\", \"name\": \"example.com\"}, "
                "3: {\"displayName\": \"Ada\", \"id\": h'000102', \"name\": \"ada@example.com\"}, "
                "4: [{\"alg\": -7, \"type\": \"public-key\"}], "
                "7: {\"rk\": true, \"uv\": true}}");

  // What control gets verifies as a registration of that key over that challenge.
  auto v = VerifyRegistration(*reg, Expected{"example.com", "https://example.com", "abc"});
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->CredentialID, credId);
  EXPECT_EQ(v->PublicKey, cred->PublicRaw());
  EXPECT_EQ(v->Format, "packed");
  EXPECT_EQ(v->ClientDataJSON, cd);
  EXPECT_THAT(v->Transports, ::testing::ElementsAre("usb"));
  EXPECT_EQ(CredentialID(*reg), credId);
}

TEST_F(Fido2Device, AssertionSendsTheAllowListAndGivesVerifiableJSON) {
  auto cred = ES256Key::Generate();
  ASSERT_TRUE(cred);
  const std::string credId = "pinned-credential";
  std::string userHandle = user_.ID;
  // In an assertion request the client data hash is member 2, since member 1 is the RP id.
  key_.Answer = [&](std::uint8_t, cbor_item_t* req) {
    webauthn::AuthData ad;
    ad.RPIDHash = base::Sha256("example.com");
    ad.Flags = webauthn::kFlagUP | webauthn::kFlagUV;
    ad.SignCount = 7;
    const std::string authData = webauthn::EncodeAuthData(ad);
    auto sig = cred->Sign(authData + member(req, 2));
    Item c(cbor_new_definite_map(2));
    put(c.get(), text("id"), bytes(credId));
    put(c.get(), text("type"), text("public-key"));
    // A definite map must be sized up front, so the size follows whether a user handle is
    // included.
    Item out(cbor_new_definite_map(userHandle.empty() ? 3 : 4));
    put(out.get(), uintKey(1), std::move(c));
    put(out.get(), uintKey(2), bytes(authData));
    put(out.get(), uintKey(3), bytes(*sig));
    if (!userHandle.empty()) {
      Item u(cbor_new_definite_map(1));
      put(u.get(), text("id"), bytes(userHandle));
      put(out.get(), uintKey(4), std::move(u));
    }
    return std::string(1, '\0') + encode(out.get());
  };

  Fido2Platform platform;
  auto a = platform.Assert(rp_, "xyz", AllowList(credId));
  ASSERT_TRUE(a) << a.error().Message();
  const std::string cd = ClientData(kTypeGet, "xyz", rp_.Origin);
  ASSERT_EQ(key_.Requests.size(), 1u);
  EXPECT_EQ(key_.Requests[0], "2 {1: \"example.com\", 2: h'" + base::HexEncode(base::Sha256(cd)) +
                                  "', 3: [{\"id\": h'" + base::HexEncode(credId) +
                                  "', \"type\": \"public-key\"}], 5: {\"uv\": true}}");
  auto v = VerifyAssertion(*a, Expected{"example.com", "https://example.com", "xyz"},
                           StoredCredential{credId, cred->PublicRaw(), 3});
  ASSERT_TRUE(v) << v.error().Message();
  EXPECT_EQ(v->CredentialID, credId);
  EXPECT_EQ(v->UserHandle, user_.ID);
  EXPECT_EQ(v->SignCount, 7u);

  // Nothing pinned: no allow list goes to the key; no user handle: none in the JSON.
  userHandle.clear();
  auto any = platform.Assert(rp_, "xyz", {});
  ASSERT_TRUE(any) << any.error().Message();
  ASSERT_EQ(key_.Requests.size(), 2u);
  EXPECT_THAT(key_.Requests[1], ::testing::Not(::testing::HasSubstr("3: [")));
  EXPECT_THAT(*any, ::testing::Not(::testing::HasSubstr("userHandle")));
}

TEST_F(Fido2Device, RefusalsOfTheKey) {
  struct Case {
    const char* name;
    std::uint8_t status;
    bool cancelled;
  } cases[] = {
      {"cancelled", 0x2d, true},          // CTAP2_ERR_KEEPALIVE_CANCEL
      {"denied", 0x27, true},             // CTAP2_ERR_OPERATION_DENIED
      {"timed out", 0x2f, true},          // CTAP2_ERR_USER_ACTION_TIMEOUT
      {"no credentials", 0x2e, false},    // CTAP2_ERR_NO_CREDENTIALS
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every status is returned for both Register and Assert, with no CBOR after it.
    key_.Answer = [&](std::uint8_t, cbor_item_t*) { return std::string(1, static_cast<char>(c.status)); };
    Fido2Platform platform;
    auto reg = platform.Register(rp_, user_, "abc");
    ASSERT_FALSE(reg);
    // The first three statuses must surface as ErrCancelled. No credentials must surface from
    // Register as ErrNotSaved instead.
    EXPECT_EQ(base::Is(reg.error(), ErrCancelled), c.cancelled) << reg.error().Message();
    EXPECT_EQ(base::Is(reg.error(), ErrNotSaved), !c.cancelled) << reg.error().Message();
    auto as = platform.Assert(rp_, "abc", {});
    ASSERT_FALSE(as);
    EXPECT_EQ(base::Is(as.error(), ErrCancelled), c.cancelled) << as.error().Message();
    if (!c.cancelled) {
      EXPECT_THAT(as.error().Message(),
                  ::testing::StartsWith("signin: the security key refused the passkey prompt ("));
    }
  }
}

// With a TPM on the computer too, a plugged-in security key is the one asked; this computer's
// passkey answers only once no key is plugged in.
TEST_F(Fido2Device, APluggedInKeyComesBeforeThisComputersPasskey) {
  // A software TPM is started and used for this process, so DetectAuthenticators sees a TPM
  // alongside the fake key.
  auto tpm = testsupport::Swtpm::Start();
  ASSERT_TRUE(tpm) << tpm.error().Message();
  (*tpm)->UseForProcess();
  // Passkey storage under XDG_DATA_HOME points at this temporary directory, so the check for a
  // passkey file below looks only there.
  orvane::signin::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  ::unsetenv(kDevAuthenticatorEnv);

  const AuthenticatorPresence present = DetectAuthenticators();
  EXPECT_TRUE(present.SecurityKey);
  EXPECT_TRUE(present.Tpm);
  EXPECT_EQ(ChooseAuthenticator(present), AuthenticatorKind::kSecurityKey);

  int pins = 0;
  PlatformOptions opts;
  // Counts PIN prompts and cancels each one, so a TPM registration stops at its PIN prompt.
  opts.Pin = [&](std::string_view) -> base::Result<std::string> {
    ++pins;
    return ErrCancelled;
  };
  // The key denies every command, so Register fails after exactly one recorded request.
  key_.Answer = [](std::uint8_t, cbor_item_t*) { return std::string(1, '\x27'); };  // denied
  auto chosen = NewPlatform(opts);
  ASSERT_TRUE(chosen) << chosen.error().Message();
  EXPECT_NE(dynamic_cast<Fido2Platform*>(chosen->get()), nullptr);
  EXPECT_FALSE((*chosen)->Register(rp_, user_, "abc"));
  EXPECT_EQ(key_.Requests.size(), 1u) << "the security key was asked";
  EXPECT_EQ(pins, 0) << "this computer's passkey wasn't";
  // Asking the key writes no passkey file for this computer.
  EXPECT_FALSE(std::filesystem::exists(dir.File("Orvane/passkeys.json")));

  // Unplugged: this computer's passkey answers, and asks for its PIN.
  detail::SetDeviceIOForTesting(nullptr);
  // With the device I/O hook cleared the fake key is gone, so NewPlatform must pick the TPM.
  auto without = NewPlatform(opts);
  ASSERT_TRUE(without) << without.error().Message();
  EXPECT_NE(dynamic_cast<TpmPlatform*>(without->get()), nullptr);
  EXPECT_FALSE((*without)->Register(rp_, user_, "abc"));
  // The TPM asked for its PIN once, and the key saw no new request.
  EXPECT_EQ(pins, 1);
  EXPECT_EQ(key_.Requests.size(), 1u);
  ::unsetenv("TPM2OPENSSL_TCTI");
}

}  // namespace
