#pragma once
// The paired computers, stored in the program's support folder.

#include "core/relay/PairedMac.h"

#include <filesystem>
#include <vector>

namespace ambervale::relay::PairedMacsStore {

// "paired-macs.json" in the program's support folder.
std::filesystem::path fileURL();
// The stored pairs; none when the file is missing or unreadable.
std::vector<PairedMac> load();

} // namespace ambervale::relay::PairedMacsStore
