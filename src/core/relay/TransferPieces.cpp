/*
 * Moves single pieces of a package to and from the relay, sealed on the way out and opened on the
 * way in. Upload and download build the object name and sealing context from the same ids and
 * index, so both sides must pass equal values. The first step that fails ends the call with its
 * error.
 */
#include "core/relay/TransferPieces.h"

#include "core/relay/SessionPackageFiles.h"

#include <algorithm>

namespace ambervale::relay::TransferPieces {

// The same id in upper case would be a different key and object name, so only the lower-case
// spelling passes.
bool isTransferID(std::string_view text) {
    return SessionPackage::isSessionId(text) &&
           std::none_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'F'; });
}

std::string objectName(std::string_view pairID, std::string_view transferID, std::int64_t index) {
    return std::string(pairID) + "/" + std::string(transferID) + "/" + std::to_string(index);
}

std::vector<std::string> objectNames(std::string_view pairID, std::string_view transferID, std::int64_t count) {
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < count; ++i)
        names.push_back(objectName(pairID, transferID, i));
    return names;
}

// Ties a sealed piece to its place: piece 3, sealed under "<transferID>/3", does not open as piece
// 4 or in another transfer.
std::string context(std::string_view transferID, std::int64_t index) {
    return std::string(transferID) + "/" + std::to_string(index);
}

Result<void> upload(RelayClient& client, const SymmetricKey& key, const std::string& pairID,
                    const std::string& transferID, const SessionPackage::PieceReader& package, std::uint64_t index) {
    std::string plain;
    if (auto read = package.read(index, plain); !read)
        return read.error();
    const auto i = static_cast<std::int64_t>(index);
    std::string sealed;
    if (auto ok = RelayCrypto::sealInto(sealed, plain, key, context(transferID, i)); !ok)
        return ok.error();
    plain = {}; // the plain copy goes before the upload holds the sealed one
    return client.upload(objectName(pairID, transferID, i), sealed);
}

Result<std::uint64_t> download(RelayClient& client, const SymmetricKey& key, const std::string& pairID,
                               const std::string& transferID, std::uint64_t index,
                               SessionPackage::PieceWriter& package) {
    const auto i = static_cast<std::int64_t>(index);
    auto sealed = client.download(objectName(pairID, transferID, i));
    if (!sealed)
        return sealed.error();
    std::string plain;
    if (auto ok = RelayCrypto::openInto(plain, *sealed, key, context(transferID, i)); !ok)
        return ok.error();
    *sealed = {};
    // append is given no index, so pieces must be downloaded in order from 0. A piece that fails
    // to open does not reach the package.
    if (auto ok = package.append(plain); !ok)
        return ok.error();
    return static_cast<std::uint64_t>(plain.size());
}

} // namespace ambervale::relay::TransferPieces
