/*
 * Validates org display names and registry handles, and builds the name view of a trust document.
 * validDisplayName checks in turn UTF-8, length in code points, spacing, NFKC form, each
 * character's category, check-mark symbols and script, then the mix of scripts, and last whether
 * the name's look-alike skeleton contains the alias or registry domain. The skeleton folds case,
 * maps a table of look-alikes to Latin and keeps only letters and digits; claims also compares ICU
 * confusable skeletons. TrustName verifies a handle only when the registry record agrees with the
 * document, and only then lets the name use the registry's own domain.
 */
#include "control/protocol/display_name.h"

#include <fmt/format.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/uspoof.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>

#include "control/base/utf8.h"
#include "control/protocol/settings.h"

namespace orvane::protocol {

namespace {

// Counted in code points, not bytes, so a name in a multi-byte script may be several times longer
// in bytes.
constexpr std::size_t kMaxNameChars = 64;

base::Error refuse(std::string_view reason) { return base::Detail(ErrDisplayName, reason); }

std::string u04X(char32_t r) { return fmt::format("{:04X}", static_cast<std::uint32_t>(r)); }

// An invalid sequence becomes kRuneError and decoding continues past it, so bad input yields
// replacement runes instead of stopping.
std::vector<char32_t> runes(std::string_view s) {
  std::vector<char32_t> out;
  for (std::size_t i = 0; i < s.size();) {
    auto r = base::utf8::Decode(s, i);
    out.push_back(r.valid ? r.value : base::utf8::kRuneError);
    i += r.width;
  }
  return out;
}

bool isSpace(char32_t r) { return u_isUWhiteSpace(static_cast<UChar32>(r)); }

// Any letter category (L*) or a decimal digit (Nd); other numerics don't count.
bool isLetterOrDigit(char32_t r) {
  auto c = static_cast<UChar32>(r);
  return (U_GET_GC_MASK(c) & U_GC_L_MASK) != 0 || u_charType(c) == U_DECIMAL_DIGIT_NUMBER;
}

// Symbols that read as the verified mark next to a name.
constexpr std::array<char32_t, 10> kCheckMarks = {0x2611, 0x2705, 0x2713, 0x2714, 0x1F5F8,
                                                  0x221A, 0x1F5F9, 0x10102, 0x237B, 0x1FBB1};

struct LookAlike {
  char32_t from;
  char to;
};
// Letters of other scripts and Latin small capitals that read as plain Latin letters.
constexpr std::array<LookAlike, 34> kLookAlikes = {{
    {0x0251, 'a'}, {0x0131, 'i'}, {0x0237, 'j'}, {0x026A, 'i'}, {0x0274, 'n'}, {0x0280, 'r'},
    {0x1D1B, 't'}, {0x1D07, 'e'},
    // Cyrillic
    {0x0430, 'a'}, {0x0435, 'e'}, {0x043E, 'o'}, {0x0440, 'p'}, {0x0441, 'c'}, {0x0442, 't'},
    {0x0443, 'y'}, {0x0445, 'x'}, {0x043A, 'k'}, {0x043C, 'm'}, {0x043D, 'h'}, {0x0433, 'r'},
    {0x043F, 'n'}, {0x0456, 'i'}, {0x0455, 's'}, {0x0458, 'j'},
    // Greek
    {0x03B1, 'a'}, {0x03B5, 'e'}, {0x03BF, 'o'}, {0x03C4, 't'}, {0x03C1, 'p'}, {0x03BD, 'v'},
    {0x03B7, 'n'}, {0x03B9, 'i'}, {0x03BA, 'k'}, {0x03C5, 'u'},
}};

// Han may appear together with the scripts of one of these sets; any other set of two or more
// non-Common scripts is refused.
const std::array<std::set<UScriptCode>, 3>& allowedMixes() {
  static const std::array<std::set<UScriptCode>, 3> sets = {{
      {USCRIPT_HAN, USCRIPT_HIRAGANA, USCRIPT_KATAKANA},
      {USCRIPT_HAN, USCRIPT_BOPOMOFO},
      {USCRIPT_HAN, USCRIPT_HANGUL},
  }};
  return sets;
}

// Failing to get the normalizer counts as not normalized, so the name is refused rather than
// passed.
bool isNFKC(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return false;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  UBool ok = nfkc->isNormalized(u, status);
  return U_SUCCESS(status) && ok;
}

// On any ICU failure the input comes back unchanged.
std::string toNFKC(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  if (U_FAILURE(status)) return std::string(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), s.size()));
  icu::UnicodeString n = nfkc->normalize(u, status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  n.toUTF8String(out);
  return out;
}

// ICU's confusable skeleton: a second net for look-alikes outside the table above.
std::string spoofSkeleton(std::string_view s) {
  struct Closer {
    void operator()(USpoofChecker* sc) const { uspoof_close(sc); }
  };
  // Opened once, on first use, and shared by later calls; if opening fails the pointer stays null
  // and every skeleton is the input itself.
  static const std::unique_ptr<USpoofChecker, Closer> checker = [] {
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* sc = uspoof_open(&status);
    if (U_FAILURE(status)) return std::unique_ptr<USpoofChecker, Closer>();
    return std::unique_ptr<USpoofChecker, Closer>(sc);
  }();
  if (!checker) return std::string(s);
  // Room for four bytes per input byte plus slack; on overflow ICU reports the needed length n,
  // and the call is repeated with n + 1 bytes.
  std::string out(s.size() * 4 + 16, '\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = uspoof_getSkeletonUTF8(checker.get(), 0, s.data(), static_cast<int32_t>(s.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(n) + 1, '\0');
    status = U_ZERO_ERROR;
    n = uspoof_getSkeletonUTF8(checker.get(), 0, s.data(), static_cast<int32_t>(s.size()),
                               out.data(), static_cast<int32_t>(out.size()), &status);
  }
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// Keeps digits and ASCII letters, lowered, dropping dots and hyphens so the result lines up with a
// name skeleton: "Ab-1.x" becomes "ab1x".
std::string domainSkeleton(std::string_view domain) {
  std::string out;
  for (char c : domain) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += c;
    if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty domain skeleton would be found in every name, so it claims nothing. A plain substring
// test runs first, then both sides go through ICU's skeleton to catch confusables outside
// kLookAlikes.
bool claims(const std::string& skeleton, std::string_view domain) {
  std::string dom = domainSkeleton(domain);
  if (dom.empty()) return false;
  if (skeleton.find(dom) != std::string::npos) return true;
  return spoofSkeleton(skeleton).find(spoofSkeleton(dom)) != std::string::npos;
}

}  // namespace

namespace detail {

// Each code point is lowered before the table lookup, so upper-case forms of look-alikes are
// caught by the lower-case table.
std::string nameSkeleton(std::string_view name) {
  std::string out;
  for (char32_t r : runes(toNFKC(name))) {
    r = static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
    for (const auto& la : kLookAlikes) {
      if (la.from == r) {
        r = static_cast<char32_t>(la.to);
        break;
      }
    }
    // Spaces, punctuation and symbols are dropped, so "Foo Net" and "foo.net" both give "foonet".
    if (isLetterOrDigit(r)) base::utf8::Append(out, r);
  }
  return out;
}

}  // namespace detail

base::Status validDisplayName(std::string_view name, bool own) {
  // Checked on the whole string first, since runes() would otherwise replace bad bytes silently.
  if (!base::utf8::Valid(name)) return refuse("not UTF-8");
  auto rs = runes(name);
  if (rs.empty() || rs.size() > kMaxNameChars)
    return refuse(fmt::format("{} characters (1 to {})", rs.size(), kMaxNameChars));
  // The substring test only finds two ASCII spaces in a row; other whitespace is refused character
  // by character below.
  if (isSpace(rs.front()) || isSpace(rs.back()) || name.find("  ") != std::string_view::npos)
    return refuse("leading, trailing or repeated spaces");
  // Because the name must already be NFKC, the NFKC pass inside nameSkeleton leaves it unchanged.
  if (!isNFKC(name))
    return refuse(
        "not in NFKC form (full-width, mathematical, circled or other compatibility characters)");

  bool letterOrDigit = false;
  std::set<UScriptCode> scripts;
  for (char32_t r : rs) {
    auto c = static_cast<UChar32>(r);
    if (r == base::utf8::kRuneError) return refuse("not UTF-8");
    if (isSpace(r) && r != U' ') return refuse("whitespace U+" + u04X(r) + " (only U+0020)");
    auto mask = U_GET_GC_MASK(c);
    if ((mask & (U_GC_CC_MASK | U_GC_CF_MASK | U_GC_ZL_MASK | U_GC_ZP_MASK | U_GC_CO_MASK |
                 U_GC_CS_MASK)) != 0)
      return refuse("control or format character U+" + u04X(r) +
                    " (bidi, zero-width or invisible)");
    // After the earlier test, only unassigned code points (Cn) fall outside these categories.
    if ((mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK |
                 U_GC_ZS_MASK)) == 0)
      return refuse("unassigned character U+" + u04X(r));
    if (std::find(kCheckMarks.begin(), kCheckMarks.end(), r) != kCheckMarks.end())
      return refuse("a check-mark symbol (U+" + u04X(r) + ") could pass for the verified mark");
    if (isLetterOrDigit(r)) letterOrDigit = true;
    UErrorCode status = U_ZERO_ERROR;
    UScriptCode sc = uscript_getScript(c, &status);
    if (U_FAILURE(status) || sc == USCRIPT_UNKNOWN)
      return refuse("character U+" + u04X(r) + " has no script");
    // Common and Inherited characters such as punctuation and combining marks fit any script and
    // stay out of the mix check.
    if (sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED) continue;
    scripts.insert(sc);
  }
  if (!letterOrDigit) return refuse("no letter or digit");
  // Han with Hiragana fits the first allowed set; Latin with Cyrillic fits none and is refused.
  if (scripts.size() > 1) {
    bool fits = false;
    for (const auto& allowed : allowedMixes()) {
      fits = std::all_of(scripts.begin(), scripts.end(),
                         [&](UScriptCode s) { return allowed.count(s) > 0; });
      if (fits) break;
    }
    if (!fits) return refuse("mixed scripts (a name is written in one script)");
  }
  std::string skeleton = detail::nameSkeleton(name);
  // The alias domain is refused whether or not the name is the org's own.
  if (claims(skeleton, settings::kAliasDomain))
    return refuse(fmt::format("it claims a .{} name; only the registry-checked handle may",
                              settings::kAliasDomain));
  if (!own && claims(skeleton, settings::kRegistryDomain))
    return refuse(fmt::format("it claims Orvane's name (a .{} name or Orvane Networks); only the "
                              "registry-checked handle may",
                              settings::kRegistryDomain));
  return {};
}

base::Status DisplayNameOK(std::string_view name, std::string_view handle) {
  // The prefix test is all that makes a handle own; TrustName passes an empty handle unless the
  // registry confirmed it.
  bool own = handle.size() > 5 && handle.starts_with("orvane");
  return validDisplayName(name, own);
}

bool ValidHandle(std::string_view h) {
  if (h.empty() || h.size() > 63 || h.front() == '-' || h.back() == '-') return false;
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

TrustNameView TrustName(const std::optional<OrgRegistryState>& registry, const TrustDoc& doc) {
  TrustNameView view;
  bool checked = false;
  // Requires a registry record that is present and not broken and that agrees with the document on
  // org and handle; the anchor key must then equal the registered owner key.
  if (!doc.Handle.empty() && ValidHandle(doc.Handle) && registry && !registry->Broken &&
      registry->Org == doc.Org && registry->Handle == doc.Handle) {
    auto anchor = doc.Anchor.PublicKey();
    // If PublicKey() fails, checked stays false.
    checked = anchor && *anchor == registry->OwnerKey;
  }
  if (!doc.DisplayName.empty()) {
    // A refused name is left out of the view with a warning rather than failing the whole view.
    if (DisplayNameOK(doc.DisplayName, checked ? doc.Handle : "")) {
      view.DisplayName = doc.DisplayName;
      view.NamedByOwner = true;
    } else {
      view.Warnings.push_back("display-name-refused");
    }
  }
  if (!doc.Handle.empty()) {
    if (checked) {
      view.Handle = doc.Handle;
      view.FQDN = doc.Handle + "." + std::string(settings::kRegistryDomain);
      view.Verified = true;
      // NamedByOwner stays true only when the accepted name differs from the name the registry
      // holds.
      if (!view.DisplayName.empty() && view.DisplayName == registry->DisplayName)
        view.NamedByOwner = false;
    } else {
      // An unconfirmed handle is left out of the view; only the warning records it.
      view.Warnings.push_back("handle-unconfirmed");
    }
  }
  return view;
}

}  // namespace orvane::protocol
