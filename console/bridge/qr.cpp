/*
 * Turns text into rows of '1' and '0' characters, one string per QR module row, using qrcodegen.
 * Any exception from the encoder, such as text too long even for version 40, comes back as an
 * empty list.
 */
#include "console/bridge/qr.h"

#include <qrcodegen/qrcodegen.hpp>

namespace orvane::app {

std::vector<std::string> QR(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  try {
    std::vector<QrSegment> segs;
    // c_str() would cut the text at its first NUL, so such text goes in whole as a single
    // byte-mode segment.
    if (text.find('\0') != std::string_view::npos) {
      segs.push_back(QrSegment::makeBytes(std::vector<std::uint8_t>(text.begin(), text.end())));
    } else {
      segs = QrSegment::makeSegments(std::string(text).c_str());
    }
    // No ECC boost: the level stays M even when the symbol has room for more.
    QrCode qr = QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
    std::vector<std::string> rows;
    int n = qr.getSize();
    rows.reserve(static_cast<std::size_t>(n));
    for (int y = 0; y < n; ++y) {
      std::string row(static_cast<std::size_t>(n), '0');
      for (int x = 0; x < n; ++x)
        if (qr.getModule(x, y)) row[static_cast<std::size_t>(x)] = '1';
      rows.push_back(std::move(row));
    }
    return rows;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace orvane::app
