#pragma once
// The relay's security kit: the device's X25519 identity, the invite secret and its proof, the pair
// key two paired computers share, the six-digit pairing code, and sealing with AES-GCM. Built on
// OpenSSL 3; every operation is safe from any thread. Bytes travel as std::string.
//
// Nothing here throws: a failure of OpenSSL or of the system's random source comes back as an Error
// (these run inside thread-pool work, where an exception would end the program).

#include "core/common/Result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace ambervale::relay {

class RelayKeychain;

// The fixed labels of the relay's derivations. Both ends of every exchange are this program, so
// the values are ours to choose, but every copy must use the same ones: changing one breaks every
// pairing and every message between old and new copies.
namespace RelayLabels {
// HKDF info prefix of the pair key: 22 bytes, the last one "|".
inline constexpr std::string_view pairKey = "Veltrane relay pair 1|";
// HMAC message of the pairing code: 12 bytes.
inline constexpr std::string_view pairingCode = "Veltrane pin";
// Sealing context prefix of relay messages, followed by the sender's relay id: 8 bytes.
inline constexpr std::string_view message = "message:";
static_assert(pairKey.size() == 22 && pairKey.back() == '|');
static_assert(pairingCode.size() == 12);
static_assert(message.size() == 8);
} // namespace RelayLabels

// A symmetric key of any length (AES takes 16, 24 or 32 bytes); its bytes are wiped when dropped.
class SymmetricKey {
public:
    SymmetricKey() = default;
    explicit SymmetricKey(std::string bytes) : bytes_(std::move(bytes)) {}
    SymmetricKey(const SymmetricKey&) = default;
    SymmetricKey(SymmetricKey&& other) noexcept;
    SymmetricKey& operator=(const SymmetricKey& other);
    SymmetricKey& operator=(SymmetricKey&& other) noexcept;
    ~SymmetricKey();

    const std::string& bytes() const { return bytes_; }
    std::size_t size() const { return bytes_.size(); }
    // Constant time for keys of equal length.
    bool operator==(const SymmetricKey& other) const;

private:
    std::string bytes_;
};

// An X25519 private key: 32 raw bytes, wiped when dropped.
class PrivateKey {
public:
    // A fresh key from the system's secure random source; an Error when that source fails.
    static Result<PrivateKey> generate();
    // The key of 32 raw bytes; none for any other length.
    static std::optional<PrivateKey> fromRaw(std::string_view raw);

    const SymmetricKey& raw() const { return raw_; }
    // The 32 raw bytes of the matching public key.
    Result<std::string> publicKeyRaw() const;
    bool operator==(const PrivateKey&) const = default;

private:
    explicit PrivateKey(std::string raw) : raw_(std::move(raw)) {}
    SymmetricKey raw_;
};

namespace RelayCrypto {

constexpr std::size_t nonceSize = 12;
constexpr std::size_t tagSize = 16;
// The smallest sealed data: a nonce and a tag around nothing.
constexpr std::size_t sealOverhead = nonceSize + tagSize;

// Failures of the primitives themselves (Error::code is the case name): a key of a size the
// algorithm does not take, data of a size it cannot be, and a tag that does not check.
namespace LibraryError {
inline constexpr const char* incorrectKeySizeCode = "incorrectKeySize";
inline constexpr const char* incorrectParameterSizeCode = "incorrectParameterSize";
inline constexpr const char* authenticationFailureCode = "authenticationFailure";
inline constexpr const char* underlyingFailureCode = "underlyingCryptoFailure";
} // namespace LibraryError

// The device's identity key from the keychain item "identity-key". Only a missing item, or text
// that is no valid key, makes a new key (written back; the write's outcome is not looked at). A
// keychain that could not be read is an Error and nothing is written, so a locked keyring never
// replaces the identity every pairing knows. Calls are serialised, so two first calls agree.
Result<PrivateKey> identityKey(RelayKeychain& keychain);
// Standard Base64 of the raw public key (44 characters).
Result<std::string> publicKeyString(const PrivateKey& key);
// publicKeyString of the device's identity key, as peers and the relay know this device.
Result<std::string> identityPublicKey(RelayKeychain& keychain);
// 32 bytes from the system's secure random source.
Result<std::string> newSecret();
// Standard Base64 of HMAC-SHA-256, under the invite secret, of the claimer's public key text.
Result<std::string> proof(std::string_view secret, std::string_view claimerKey);
// Whether `proofText` decodes and equals the proof of the same key text, compared in constant time;
// false also when the proof could not be computed.
bool checkProof(std::string_view proofText, std::string_view secret, std::string_view claimerKey);
// The key both paired devices derive: HKDF-SHA-256 of the X25519 shared secret, salted with the
// invite secret, with the label and the two public key texts (sorted, joined by "|") as info.
// `theirs` that is no Base64 fails with RelayError::badKey; a decoded key that is not 32 bytes, or an
// agreement that fails (a low-order key), with a LibraryError.
Result<SymmetricKey> pairKey(const PrivateKey& mine, std::string_view theirs, std::string_view secret);
// Six decimal digits, leading zeros kept.
Result<std::string> pairingCode(const SymmetricKey& key);

// AES-GCM (the key's size picks AES-128, -192 or -256) with a fresh 12-byte nonce and the
// context as authenticated data: nonce, ciphertext, tag in one string.
Result<std::string> seal(std::string_view plain, const SymmetricKey& key, std::string_view context);
// The same with the nonce given; for known-answer tests. Anything but 12 bytes fails.
Result<std::string> seal(std::string_view plain, const SymmetricKey& key, std::string_view context,
                         std::string_view nonce);
// Seals into `out`, reusing its storage (for callers that seal many large pieces).
Result<void> sealInto(std::string& out, std::string_view plain, const SymmetricKey& key, std::string_view context);
// The plain bytes, only when the tag checks under the same key and context.
Result<std::string> open(std::string_view sealed, const SymmetricKey& key, std::string_view context);
Result<void> openInto(std::string& out, std::string_view sealed, const SymmetricKey& key, std::string_view context);

// The key whose bytes the text holds in standard Base64 (any length); none when it does not decode.
std::optional<SymmetricKey> key(std::string_view text);
std::string keyString(const SymmetricKey& key);

// The primitives, exposed for known-answer tests.
Result<std::string> hmacSHA256(std::string_view key, std::string_view message);
Result<std::string> hkdfSHA256(std::string_view inputKey, std::string_view salt, std::string_view info,
                               std::size_t length);

} // namespace RelayCrypto
} // namespace ambervale::relay
