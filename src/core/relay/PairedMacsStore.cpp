#include "core/relay/PairedMacsStore.h"

#include "core/common/Paths.h"

namespace ambervale::relay {

std::filesystem::path PairedMacsStore::fileURL() {
    return paths().supportDir() / "paired-macs.json";
}

std::vector<PairedMac> PairedMacsStore::load() {
    // Pairing writes this file; until pairing is in place there is nothing to read.
    return {};
}

} // namespace ambervale::relay
