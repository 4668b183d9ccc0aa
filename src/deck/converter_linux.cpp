// Where the converters live on Linux: Debian's LibreOffice, and no PowerPoint.
#include "deck/converter_platform.h"

namespace lumenark::deck {

const std::vector<std::filesystem::path>& soffice_locations() {
  static const std::vector<std::filesystem::path> locations = {
      "/usr/lib/libreoffice/program/soffice",
      "/usr/bin/soffice",
  };
  return locations;
}

// PowerPoint's automation object exists only on Windows.
bool powerpoint_present() { return false; }

}  // namespace lumenark::deck
