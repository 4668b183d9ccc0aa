/*
 * Builds a self-contained HTML page around an inline QR drawing. companion_page first has qr_svg
 * encode the raw address, then joins the fixed head, the drawing and the escaped address. A failed
 * encoding comes back as the error, so no page is returned without its symbol.
 */
#include "cast/companion_page.h"

#include <memory>

#include <qrencode.h>

namespace lumenark::cast {
namespace {

constexpr int kSymbolModules = 29;  // version 3
constexpr int kVersion = 3;

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

constexpr std::string_view kHead =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
    "<title>Lumenark Connect</title><style>"
    "html,body{margin:0;height:100%}"
    "body{background:#111;color:#e5e5e5;font:16px/1.5 system-ui,-apple-system,\"Segoe UI\",Roboto,"
    "\"Helvetica Neue\",Arial,sans-serif}"
    "main{max-width:26rem;margin:0 auto;padding:18vh 1.5rem;text-align:center}"
    "h1{font-size:1.4rem;color:#fff;margin:0 0 .6rem}"
    "p{color:#a3a3a3;margin:.4rem 0}"
    "b{color:#f59e0b;font-weight:600}"
    ".card{display:inline-block;margin-top:2rem;padding:14px 14px 10px;border-radius:16px;"
    "background:#fff}"
    ".card svg{display:block}"
    ".card p{font-size:12.5px;color:#333;max-width:148px;margin:.5rem 0 0}"
    ".card b{color:#111}"
    "</style></head><body><main>"
    "<h1>Open this in Lumenark Connect</h1>"
    "<p>Lumenark's screens and remote work in the <b>Lumenark Connect</b> app, from the App Store "
    "and Google Play.</p>"
    "<p>In the app, scan the QR code in Wireless Cast, or enter its code.</p>"
    "<div class=\"card\">";

}  // namespace

Result<std::string> qr_svg(std::string_view text) {
  // The encoder takes a NUL-terminated C string, which a string_view does not promise.
  std::string input(text);
  // The version is a minimum: libqrencode picks a larger symbol when the text needs one. The width
  // check below therefore turns long addresses away, and the fixed-size loops rely on it.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString8bit(input.c_str(), kVersion, QR_ECLEVEL_M), &QRcode_free);
  if (!code) return fail("the companion address cannot be encoded as a QR symbol");
  if (code->width != kSymbolModules) {
    return fail("the companion address is too long for a 29 x 29 QR symbol");
  }
  std::string path;
  for (int y = 0; y < kSymbolModules; ++y) {
    const unsigned char* row = code->data + y * kSymbolModules;
    for (int x = 0; x < kSymbolModules;) {
      // Only the lowest bit says dark or light; the library keeps other module flags in the higher
      // bits.
      if ((row[x] & 1) == 0) {
        ++x;
        continue;
      }
      int start = x;
      while (x < kSymbolModules && (row[x] & 1)) ++x;
      // Each dark run becomes one horizontal stroke. The +1 skips the margin, and .5 centres the
      // one-unit stroke on its row: seven dark modules from x 0, y 0 give "M1 1.5h7", filling
      // columns 1 to 7 of row 1.
      path += "M" + std::to_string(start + 1) + " " + std::to_string(y + 1) + ".5h" +
              std::to_string(x - start);
    }
  }
  // The box is 31 units wide: 29 modules plus one of margin on each side. The white square comes
  // first so that the dark strokes paint over it.
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"148\" height=\"148\" viewBox=\"0 0 31 31\" "
         "shape-rendering=\"crispEdges\"><path fill=\"#ffffff\" d=\"M0 0h31v31H0z\"/>"
         "<path stroke=\"#111111\" d=\"" + path + "\"/></svg>";
}

Result<std::string> companion_page(std::string_view address) {
  LUMENARK_ASSIGN_OR_RETURN(std::string svg, qr_svg(address));
  std::string page(kHead);
  page += svg;
  page += "<p>Get Lumenark Connect: scan this, or go to <b>";
  // The QR symbol carries the address unescaped; only this visible copy is HTML.
  page += escape_html(address);
  page += "</b></p></div></main></body></html>";
  return page;
}

}  // namespace lumenark::cast
