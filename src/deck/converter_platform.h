// What the converters need to know of the operating system; one implementation file per platform
// (converter_linux.cpp here). Internal to the deck module.
#pragma once

#include <filesystem>
#include <vector>

namespace lumenark::deck {

// The fixed LibreOffice program locations, in the order they are tried.
const std::vector<std::filesystem::path>& soffice_locations();

// Whether PowerPoint can be driven for conversion. Never fails; a failed probe means absent.
bool powerpoint_present();

}  // namespace lumenark::deck
