#pragma once
// The pieces of one session transfer in the relay's "transfers" bucket: their names, their sealing
// contexts, and moving one piece between a package file and the relay. A package never sits in memory
// whole: each step reads or writes one piece of the file.
//
// Blocking (each call is one relay request); any thread. Callers run them off the GUI thread.

#include "core/common/Result.h"
#include "core/relay/RelayClient.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/SessionPackage.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ambervale::relay::TransferPieces {

// What a transfer whose piece count was never recorded here is taken to have left in storage.
inline constexpr std::int64_t unknownPieceCount = 64;

// A transfer id as the asking computer makes it: a UUID in lower case, 8-4-4-4-12 hex digits. Only
// such ids become object names, file names and keys in stored files.
bool isTransferID(std::string_view text);

// "<pairID>/<transferID>/<index>", the piece's object name in the bucket.
std::string objectName(std::string_view pairID, std::string_view transferID, std::int64_t index);
// The names of pieces 0 to count − 1.
std::vector<std::string> objectNames(std::string_view pairID, std::string_view transferID, std::int64_t count);
// "<transferID>/<index>", the authenticated data each piece is sealed under.
std::string context(std::string_view transferID, std::int64_t index);

// Seals piece `index` of the package and uploads it.
Result<void> upload(RelayClient& client, const SymmetricKey& key, const std::string& pairID,
                    const std::string& transferID, const SessionPackage::PieceReader& package, std::uint64_t index);

// Downloads piece `index`, opens it under the pair key and appends the plain bytes to `package`;
// returns how many bytes the piece held.
Result<std::uint64_t> download(RelayClient& client, const SymmetricKey& key, const std::string& pairID,
                               const std::string& transferID, std::uint64_t index,
                               SessionPackage::PieceWriter& package);

} // namespace ambervale::relay::TransferPieces
