/*
 * Converts time points to and from Unix milliseconds and RFC 3339 text. Formatting is to the whole
 * second, in the local offset or in UTC. Parsing accepts optional fractional seconds and either
 * "Z" or a ±HH:MM zone.
 */
#include "control/base/time.h"

#include <ctime>

#include <fmt/format.h>

namespace orvane::base {

std::int64_t UnixMillis(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}
std::int64_t NowMillis() { return UnixMillis(Clock::now()); }
TimePoint FromUnixMillis(std::int64_t ms) { return TimePoint(std::chrono::milliseconds(ms)); }

namespace {

std::string format(TimePoint t, bool utc) {
  std::time_t secs = Clock::to_time_t(t);
  // to_time_t may round; floor to the second instead.
  auto ms = UnixMillis(t);
  // Floors toward minus infinity: -1500 ms gives -2 s, not -1, so times before the epoch print the
  // second they fall in.
  secs = static_cast<std::time_t>(ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000));
  std::tm tm{};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  std::string out = fmt::format("{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}", tm.tm_year + 1900,
                                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // tm_gmtoff is the local offset east of UTC in seconds, so -19800 prints as "-05:30". A local
  // offset of zero prints "Z".
  long off = utc ? 0 : tm.tm_gmtoff;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02d}:{:02d}", sign, off / 3600, (off % 3600) / 60);
}

}  // namespace

std::string FormatRFC3339(TimePoint t) { return format(t, false); }
std::string FormatRFC3339UTC(TimePoint t) { return format(t, true); }

Result<TimePoint> ParseRFC3339(const std::string& text) {
  int y, mo, d, h, mi, s;
  char tail[64] = {0};
  if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%63s", &y, &mo, &d, &h, &mi, &s, tail) <
      6)
    return Error("parsing time " + text + ": not RFC 3339");
  std::string rest(tail);
  std::int64_t frac_ms = 0;
  if (!rest.empty() && rest[0] == '.') {
    std::size_t i = 1;
    int digits = 0;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) {
      // Only three fraction digits count: ".5" gives 500 ms and ".1239" gives 123 ms.
      if (digits < 3) frac_ms = frac_ms * 10 + (rest[i] - '0');
      ++digits;
      ++i;
    }
    for (; digits < 3; ++digits) frac_ms *= 10;
    rest = rest.substr(i);
  }
  long off = 0;
  if (rest == "Z" || rest == "z") {
    off = 0;
  } else if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
    int oh = std::stoi(rest.substr(1, 2)), om = std::stoi(rest.substr(4, 2));
    off = (oh * 3600 + om * 60) * (rest[0] == '-' ? -1 : 1);
  } else {
    return Error("parsing time " + text + ": bad zone");
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // timegm reads the fields as UTC, and subtracting the offset moves them to real UTC:
  // 07:00:00+01:00 becomes 06:00:00Z.
  std::time_t secs = timegm(&tm) - off;
  return FromUnixMillis(static_cast<std::int64_t>(secs) * 1000 + frac_ms);
}

}  // namespace orvane::base
