#pragma once
// The paired computers in "paired-macs.json" in the program's support folder, with their pair keys in
// the keychain. Synchronous; callers are on one thread (the relay service's).
//
// The file is never lost to one bad entry: load() lists the entries that decode, and every write
// carries the others through unchanged (ahead of the decoded ones). A file that is no JSON array is
// copied to "paired-macs.json.bad" before it is first replaced, and a file that cannot be read is
// never replaced.

#include "core/relay/PairedMac.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ambervale::relay::PairedMacsStore {

// "paired-macs.json" in the program's support folder.
std::filesystem::path file();
// The entries that decode, in file order; none when the file is missing, unreadable or no array.
std::vector<PairedMac> load();
// Writes the list (and the entries that do not decode, unchanged); failures leave the old file.
void save(const std::vector<PairedMac>& macs);
// Stores the pair key and adds the entry last, replacing one with the same pair id.
void add(RelayKeychain& keychain, const PairedMac& mac, const SymmetricKey& key);
// Deletes the pair key and every entry with that pair id.
void remove(RelayKeychain& keychain, const std::string& pairId);

// The same over another file (a service that is given its own, as two paired services in one test).
std::vector<PairedMac> load(const std::filesystem::path& file);
void save(const std::filesystem::path& file, const std::vector<PairedMac>& macs);
void add(const std::filesystem::path& file, RelayKeychain& keychain, const PairedMac& mac, const SymmetricKey& key);
void remove(const std::filesystem::path& file, RelayKeychain& keychain, const std::string& pairId);

} // namespace ambervale::relay::PairedMacsStore
