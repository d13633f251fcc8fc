#include "core/relay/PairedMacsStore.h"

#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/relay/RelayKeychain.h"

#include <optional>

namespace ambervale::relay {
namespace {

// Only whole seconds in UTC are a stored date, as the file has always been written.
std::optional<TimePoint> storedDate(const std::string& text) {
    if (text.find('.') != std::string::npos)
        return std::nullopt;
    return parseISO8601(text);
}

std::optional<PairedMac> decode(const OrderedJson& entry) {
    auto pairId = stringMember(entry, "pairID");
    auto peerId = stringMember(entry, "peerID");
    auto peerName = stringMember(entry, "peerName");
    auto allow = boolMember(entry, "allowPeerToBring");
    auto pairedAt = stringMember(entry, "pairedAt");
    if (!pairId || !peerId || !peerName || !allow || !pairedAt)
        return std::nullopt;
    auto date = storedDate(*pairedAt);
    if (!date)
        return std::nullopt;
    return PairedMac{
        .pairId = *pairId, .peerId = *peerId, .peerName = *peerName, .allowPeerToBring = *allow, .pairedAt = *date};
}

OrderedJson encode(const PairedMac& mac) {
    OrderedJson o = OrderedJson::object();
    o["pairID"] = mac.pairId;
    o["peerID"] = mac.peerId;
    o["peerName"] = mac.peerName;
    o["allowPeerToBring"] = mac.allowPeerToBring;
    o["pairedAt"] = formatISO8601(mac.pairedAt, false);
    return o;
}

// What the file holds now: its decoded entries and the raw ones that do not decode.
struct Current {
    bool readable = true; // false: the file exists but could not be read; never replace it
    bool wasArray = true; // false: the file held something that is no JSON array
    std::string text;     // the file's bytes, for the ".bad" copy
    std::vector<PairedMac> macs;
    std::vector<OrderedJson> undecodable;
};

Current readCurrent(const std::filesystem::path& file) {
    Current current;
    auto bytes = readFile(file);
    if (!bytes) {
        current.readable = bytes.error().code == missingFileCode;
        return current;
    }
    current.text = *bytes;
    auto parsed = parseOrderedJson(*bytes);
    if (!parsed || !parsed->is_array()) {
        current.wasArray = false;
        return current;
    }
    for (const auto& entry : *parsed) {
        if (auto mac = decode(entry))
            current.macs.push_back(*mac);
        else
            current.undecodable.push_back(entry);
    }
    return current;
}

// Drops the entries, decoded or not, that carry this pair id.
void forget(Current& current, const std::string& pairId) {
    std::erase_if(current.macs, [&](const PairedMac& m) { return m.pairId == pairId; });
    std::erase_if(current.undecodable, [&](const OrderedJson& raw) { return stringMember(raw, "pairID") == pairId; });
}

void write(const std::filesystem::path& file, const Current& current, const std::vector<PairedMac>& macs) {
    if (!current.readable)
        return;
    (void)createDirectories(file.parent_path());
    if (!current.wasArray) {
        // Keep what the user had before it is replaced; without that copy, replace nothing.
        auto bad = file;
        bad += ".bad";
        if (!writeFileAtomic(bad, current.text, WriteOptions{.newFileMode = std::nullopt, .forceMode = 0600}))
            return;
    }
    OrderedJson list = OrderedJson::array();
    for (const auto& raw : current.undecodable)
        list.push_back(raw);
    for (const auto& mac : macs)
        list.push_back(encode(mac));
    (void)writeFileAtomic(file, dumpPretty(list));
}

} // namespace

std::optional<SymmetricKey> PairedMac::key(RelayKeychain& keychain) const {
    auto text = keychain.read(pairAccountPrefix + pairId);
    if (!text)
        return std::nullopt;
    return RelayCrypto::key(*text);
}

std::filesystem::path PairedMacsStore::file() {
    return paths().supportDir() / "paired-macs.json";
}

std::vector<PairedMac> PairedMacsStore::load() {
    return load(file());
}

void PairedMacsStore::save(const std::vector<PairedMac>& macs) {
    save(file(), macs);
}

void PairedMacsStore::add(RelayKeychain& keychain, const PairedMac& mac, const SymmetricKey& key) {
    add(file(), keychain, mac, key);
}

void PairedMacsStore::remove(RelayKeychain& keychain, const std::string& pairId) {
    remove(file(), keychain, pairId);
}

std::vector<PairedMac> PairedMacsStore::load(const std::filesystem::path& file) {
    return readCurrent(file).macs;
}

void PairedMacsStore::save(const std::filesystem::path& file, const std::vector<PairedMac>& macs) {
    write(file, readCurrent(file), macs);
}

void PairedMacsStore::add(const std::filesystem::path& file, RelayKeychain& keychain, const PairedMac& mac,
                          const SymmetricKey& key) {
    // The entry goes into the file even when the keychain refuses the key; that pair then has no key
    // until it is paired again.
    (void)keychain.write(pairAccountPrefix + mac.pairId, RelayCrypto::keyString(key));
    Current current = readCurrent(file);
    forget(current, mac.pairId);
    std::vector<PairedMac> macs = current.macs;
    macs.push_back(mac);
    write(file, current, macs);
}

void PairedMacsStore::remove(const std::filesystem::path& file, RelayKeychain& keychain, const std::string& pairId) {
    keychain.remove(pairAccountPrefix + pairId);
    Current current = readCurrent(file);
    forget(current, pairId);
    write(file, current, current.macs);
}

} // namespace ambervale::relay
