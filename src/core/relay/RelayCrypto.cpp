/*
 * Makes the keys two paired devices share and seals bytes under them, with OpenSSL doing the
 * arithmetic. A device's X25519 key comes from the keychain through identityKey; pairKey mixes it
 * with the peer's public key and a shared secret into one symmetric key, from which pairingCode
 * takes six digits and with which seal and open run AES-GCM. proof and checkProof are a separate
 * step that ties a claimer's key text to the secret by HMAC. OpenSSL failures come back as errors,
 * and no state outlives a call but the lock in identityKey.
 */
#include "core/relay/RelayCrypto.h"

#include "core/common/Base64.h"
#include "core/common/BigEndian.h"
#include "core/relay/RelayError.h"
#include "core/relay/RelayKeychain.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ambervale::relay {
namespace {

// The pointer carries no length and no ownership: callers pass the size separately and keep the
// string alive and unresized while OpenSSL uses it.
const unsigned char* bytes(std::string_view s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}
unsigned char* bytes(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}

// The arguments are in the opposite order to Error's, which takes the message first.
Error libraryError(const char* code, std::string message) {
    return Error(std::move(message), code);
}

// These deleters let a failed step return early without leaking an OpenSSL object; unique_ptr
// skips them for null.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF* p) const { EVP_KDF_free(p); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// RAND_bytes fails only when the system's random source is unusable: whatever asked fails with it.
Result<void> fillRandom(unsigned char* out, std::size_t size) {
    if (RAND_bytes(out, static_cast<int>(size)) != 1)
        return libraryError(RelayCrypto::LibraryError::underlyingFailureCode,
                            "The system's secure random source failed.");
    return success();
}

// Null when OpenSSL refuses the key, which callers test before using it.
Pkey privateKey(const PrivateKey& key) {
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(key.raw().bytes()), key.raw().size()));
}

// The key's length alone picks the AES variant; null for any other length, including the empty key
// left by a move.
const EVP_CIPHER* gcmFor(std::size_t keySize) {
    switch (keySize) {
    case 16:
        return EVP_aes_128_gcm();
    case 24:
        return EVP_aes_192_gcm();
    case 32:
        return EVP_aes_256_gcm();
    default:
        return nullptr;
    }
}

Error keySizeError() {
    return libraryError(RelayCrypto::LibraryError::incorrectKeySizeCode, "The key has a size AES-GCM does not take.");
}

// Writes nonce, ciphertext and tag in that order, so 100 bytes of plain text become 12 + 100 + 16
// = 128. `plain` must not view `out`, which is resized and overwritten before `plain` is read. The
// size checks return before `out` is touched; later failures leave it empty.
Result<void> sealWithNonce(std::string& out, std::string_view plain, const SymmetricKey& key, std::string_view context,
                           const unsigned char* nonce) {
    const EVP_CIPHER* cipher = gcmFor(key.size());
    if (!cipher)
        return keySizeError();
    // OpenSSL takes these lengths as int. Taking the overhead off the limit also keeps the sealed
    // result within what openInto accepts.
    if (plain.size() > static_cast<std::size_t>(INT32_MAX) - RelayCrypto::sealOverhead ||
        context.size() > static_cast<std::size_t>(INT32_MAX))
        return RelayError::crypto();
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    out.resize(RelayCrypto::sealOverhead + plain.size());
    unsigned char* o = bytes(out);
    std::copy(nonce, nonce + RelayCrypto::nonceSize, o);
    int len = 0;
    int tail = 0;
    // The order is fixed by GCM: key and nonce, then the context (a null output marks it as
    // authenticated but not encrypted), then the plain text, and the tag once Final has run. The
    // nonce length is left at OpenSSL's GCM default of 12 bytes, so nonceSize cannot change alone.
    // `len` is overwritten by the second update and so counts ciphertext without the context.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, bytes(key.bytes()), nonce) == 1 &&
              (context.empty() ||
               EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes(context), static_cast<int>(context.size())) == 1) &&
              EVP_EncryptUpdate(ctx.get(), o + RelayCrypto::nonceSize, &len, bytes(plain),
                                static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), o + RelayCrypto::nonceSize + len, &tail) == 1 &&
              static_cast<std::size_t>(len + tail) == plain.size() &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, RelayCrypto::tagSize,
                                  o + RelayCrypto::nonceSize + plain.size()) == 1;
    if (!ok) {
        out.clear();
        return RelayError::crypto();
    }
    return success();
}

} // namespace

// The standard leaves a moved-from string's content unspecified; clearing it makes the old key
// empty, so sealing or opening with it fails on its size.
SymmetricKey::SymmetricKey(SymmetricKey&& other) noexcept : bytes_(std::move(other.bytes_)) {
    OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
    other.bytes_.clear();
}

SymmetricKey& SymmetricKey::operator=(const SymmetricKey& other) {
    // Without this test, self-assignment would wipe the key before copying it. The old bytes go
    // first because the assignment may release their buffer.
    if (this != &other) {
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_ = other.bytes_;
    }
    return *this;
}

SymmetricKey& SymmetricKey::operator=(SymmetricKey&& other) noexcept {
    if (this != &other) {
        // Wiped before the move, since the move may free the old buffer or hand it to `other`.
        OPENSSL_cleanse(bytes_.data(), bytes_.size());
        bytes_ = std::move(other.bytes_);
        OPENSSL_cleanse(other.bytes_.data(), other.bytes_.size());
        other.bytes_.clear();
    }
    return *this;
}

SymmetricKey::~SymmetricKey() {
    // OPENSSL_cleanse rather than memset, which may be optimised away on memory about to be freed.
    OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

// Sizes are compared first because CRYPTO_memcmp reads the same count from both sides; its running
// time does not depend on where the bytes differ.
bool SymmetricKey::operator==(const SymmetricKey& other) const {
    return bytes_.size() == other.bytes_.size() &&
           CRYPTO_memcmp(bytes_.data(), other.bytes_.data(), bytes_.size()) == 0;
}

// Any 32 bytes serve as an X25519 private key, as the algorithm fixes the special bits itself when
// the key is used, so no candidate is rejected.
Result<PrivateKey> PrivateKey::generate() {
    std::string raw(32, '\0');
    if (auto filled = fillRandom(bytes(raw), raw.size()); !filled)
        return filled.error();
    return PrivateKey(std::move(raw));
}

std::optional<PrivateKey> PrivateKey::fromRaw(std::string_view raw) {
    if (raw.size() != 32)
        return std::nullopt;
    return PrivateKey(std::string(raw));
}

Result<std::string> PrivateKey::publicKeyRaw() const {
    Pkey pkey = privateKey(*this);
    std::string out(32, '\0');
    // In: the room in `out`; out: the bytes written, hence the check against 32 afterwards.
    std::size_t size = out.size();
    if (!pkey || EVP_PKEY_get_raw_public_key(pkey.get(), bytes(out), &size) != 1 || size != 32)
        return libraryError(RelayCrypto::LibraryError::underlyingFailureCode,
                            "OpenSSL could not compute an X25519 public key.");
    return out;
}

namespace RelayCrypto {

Result<PrivateKey> identityKey(RelayKeychain& keychain) {
    // Two first calls must not each make and store a key of their own.
    static std::mutex serial;
    std::lock_guard lock(serial);
    auto stored = keychain.lookup(identityKeyAccount);
    // A failed lookup is returned and not taken for a missing key; otherwise a keychain that is
    // briefly unreadable would give the device a new identity and break its pairs.
    if (!stored)
        return stored.error();
    // Text that does not decode, or decodes to other than 32 bytes, falls through to a fresh key
    // just as an absent entry does.
    if (*stored) {
        if (auto raw = base64Decode(**stored))
            if (auto key = PrivateKey::fromRaw(*raw))
                return *key;
    }
    auto fresh = PrivateKey::generate();
    if (!fresh)
        return fresh.error();
    (void)keychain.write(identityKeyAccount, base64Encode(fresh->raw().bytes()));
    return *fresh;
}

// This text, not the raw bytes, is what pairKey sorts and mixes in, so changing the encoding would
// change derived keys.
Result<std::string> publicKeyString(const PrivateKey& key) {
    auto raw = key.publicKeyRaw();
    if (!raw)
        return raw.error();
    return base64Encode(*raw);
}

Result<std::string> identityPublicKey(RelayKeychain& keychain) {
    auto key = identityKey(keychain);
    if (!key)
        return key.error();
    return publicKeyString(*key);
}

// Raw bytes, zeros possibly among them: carry them with their length and encode them where text is
// needed.
Result<std::string> newSecret() {
    std::string secret(32, '\0');
    if (auto filled = fillRandom(bytes(secret), secret.size()); !filled)
        return filled.error();
    return secret;
}

// Only the key's length is narrowed to int, so only it needs a range check; the message length is
// passed as size_t.
Result<std::string> hmacSHA256(std::string_view key, std::string_view message) {
    std::string out(32, '\0');
    unsigned int size = 0;
    if (key.size() > static_cast<std::size_t>(INT32_MAX) ||
        !HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), bytes(message), message.size(), bytes(out),
              &size) ||
        size != 32)
        return libraryError(LibraryError::underlyingFailureCode, "OpenSSL could not compute HMAC-SHA-256.");
    return out;
}

// Runs both HKDF stages, extract with `salt` and expand with `info`. With SHA-256 the expansion
// ends at 255 * 32 = 8160 bytes; a longer `length` fails in the derive call.
Result<std::string> hkdfSHA256(std::string_view inputKey, std::string_view salt, std::string_view info,
                               std::size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx)
        return libraryError(LibraryError::underlyingFailureCode, "OpenSSL has no HKDF.");
    char digest[] = "SHA256";
    // The parameters point at the caller's memory without copying it, so the views must stay valid
    // until the derive call. The casts only satisfy the signatures; the inputs are read. A size of
    // 0 for the digest means its length is found by strlen.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(inputKey.data()), inputKey.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), bytes(out), out.size(), params) != 1)
        return libraryError(LibraryError::underlyingFailureCode, "HKDF failed.");
    return out;
}

// The claimer's key is authenticated as the exact bytes passed, with no decoding, so checkProof
// must be given the same text.
Result<std::string> proof(std::string_view secret, std::string_view claimerKey) {
    auto mac = hmacSHA256(secret, claimerKey);
    if (!mac)
        return mac.error();
    return base64Encode(*mac);
}

bool checkProof(std::string_view proofText, std::string_view secret, std::string_view claimerKey) {
    auto given = base64Decode(proofText);
    // The length test also guards the comparison below, which reads 32 bytes from both buffers.
    if (!given || given->size() != 32)
        return false;
    auto expected = hmacSHA256(secret, claimerKey);
    return expected && CRYPTO_memcmp(given->data(), expected->data(), expected->size()) == 0;
}

// Both devices reach the same key because each input is symmetric: the X25519 result is equal from
// either side, `secret` is the shared salt, and the public keys are put in a fixed order. A
// different secret gives a different key, with no error here; it shows when opening fails.
Result<SymmetricKey> pairKey(const PrivateKey& mine, std::string_view theirs, std::string_view secret) {
    auto theirRaw = base64Decode(theirs);
    if (!theirRaw)
        return RelayError::badKey();
    if (theirRaw->size() != 32)
        return libraryError(LibraryError::incorrectKeySizeCode, "An X25519 public key has 32 bytes.");
    Pkey own = privateKey(mine);
    Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(*theirRaw), theirRaw->size()));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(own ? EVP_PKEY_CTX_new(own.get(), nullptr) : nullptr);
    std::string shared(32, '\0');
    std::size_t size = shared.size();
    // OpenSSL refuses an agreement whose result is all zeros (a low-order public key).
    if (!peer || !ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), bytes(shared), &size) != 1 || size != 32)
        return libraryError(LibraryError::underlyingFailureCode, "The X25519 key agreement failed.");
    // Held as a SymmetricKey so that its destructor wipes the raw agreement on each return below.
    SymmetricKey sharedKey(std::move(shared));

    auto ownText = publicKeyString(mine);
    if (!ownText)
        return ownText.error();
    const std::string& own64 = *ownText;
    std::string theirText(theirs);
    // Sorting removes the notion of mine and theirs: with keys "Abc" and "Xyz", both devices build
    // "Abc|Xyz". The peer's text goes in as received, so it must match character for character
    // what the peer computes for itself.
    std::string joined = own64 < theirText ? own64 + "|" + theirText : theirText + "|" + own64;
    std::string info = std::string(RelayLabels::pairKey) + joined;
    // 32 bytes make gcmFor choose AES-256.
    auto derived = hkdfSHA256(sharedKey.bytes(), secret, info, 32);
    if (!derived)
        return derived.error();
    return SymmetricKey(std::move(*derived));
}

Result<std::string> pairingCode(const SymmetricKey& key) {
    auto mac = hmacSHA256(key.bytes(), RelayLabels::pairingCode);
    if (!mac)
        return mac.error();
    // The first four MAC bytes, reduced to six digits with leading zeros kept: 00 1E 84 87 is
    // 2000007, which gives "000007". Both devices must read the bytes in the same order to show
    // the same code.
    const std::uint32_t number = readBigEndian32(*mac, 0);
    char out[8];
    std::snprintf(out, sizeof out, "%06u", static_cast<unsigned>(number % 1'000'000));
    return std::string(out);
}

// Draws a new nonce for each call, since repeating one under the same key breaks GCM's secrecy and
// its authentication. `out` can be reused between calls to save allocations.
Result<void> sealInto(std::string& out, std::string_view plain, const SymmetricKey& key, std::string_view context) {
    unsigned char nonce[nonceSize];
    if (!fillRandom(nonce, sizeof nonce)) {
        out.clear();
        return RelayError::crypto();
    }
    return sealWithNonce(out, plain, key, context, nonce);
}

Result<std::string> seal(std::string_view plain, const SymmetricKey& key, std::string_view context) {
    std::string out;
    if (auto sealed = sealInto(out, plain, key, context); !sealed)
        return sealed.error();
    return out;
}

// With the nonce given, equal inputs give equal output. The caller must not use a nonce twice with
// one key for different data.
Result<std::string> seal(std::string_view plain, const SymmetricKey& key, std::string_view context,
                         std::string_view nonce) {
    // sealWithNonce gets a bare pointer and reads 12 bytes from it, so a shorter nonce must stop
    // here.
    if (nonce.size() != nonceSize)
        return libraryError(LibraryError::incorrectParameterSizeCode, "An AES-GCM nonce here has 12 bytes.");
    std::string out;
    if (auto sealed = sealWithNonce(out, plain, key, context, bytes(nonce)); !sealed)
        return sealed.error();
    return out;
}

// Undoes sealWithNonce and needs the same key and context. `sealed` must not view `out`, which is
// resized before the input is read.
Result<void> openInto(std::string& out, std::string_view sealed, const SymmetricKey& key, std::string_view context) {
    const EVP_CIPHER* cipher = gcmFor(key.size());
    if (!cipher)
        return keySizeError();
    // Keeps the subtraction below from wrapping round. Exactly 28 bytes is valid and opens to an
    // empty text.
    if (sealed.size() < sealOverhead)
        return libraryError(LibraryError::incorrectParameterSizeCode, "Sealed data has at least 28 bytes.");
    if (sealed.size() > static_cast<std::size_t>(INT32_MAX) || context.size() > static_cast<std::size_t>(INT32_MAX))
        return libraryError(LibraryError::incorrectParameterSizeCode, "The sealed data is too large.");
    std::size_t plainSize = sealed.size() - sealOverhead;
    const unsigned char* in = bytes(sealed);
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    out.resize(plainSize);
    int len = 0;
    int tail = 0;
    // The nonce is read from the front and the tag from the last 16 bytes; 128 sealed bytes leave
    // 100 to decrypt. The context goes in before the ciphertext, as in sealing, and the tag must
    // be set before Final compares it.
    bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, bytes(key.bytes()), in) == 1 &&
              (context.empty() ||
               EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes(context), static_cast<int>(context.size())) == 1) &&
              EVP_DecryptUpdate(ctx.get(), bytes(out), &len, in + nonceSize, static_cast<int>(plainSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, tagSize,
                                  const_cast<unsigned char*>(in + nonceSize + plainSize)) == 1;
    // The tag is checked last; until it has, nothing decrypted may leave.
    if (!ok || EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1) {
        // clear() only resets the length, so the unverified bytes are wiped while size() still
        // covers them.
        OPENSSL_cleanse(out.data(), out.size());
        out.clear();
        return libraryError(LibraryError::authenticationFailureCode, "The sealed data failed its authentication.");
    }
    return success();
}

Result<std::string> open(std::string_view sealed, const SymmetricKey& key, std::string_view context) {
    std::string out;
    if (auto opened = openInto(out, sealed, key, context); !opened)
        return opened.error();
    return out;
}

// Checks the encoding but not the length: a key of unsuitable size is accepted here and refused
// when sealing or opening.
std::optional<SymmetricKey> key(std::string_view text) {
    auto raw = base64Decode(text);
    if (!raw)
        return std::nullopt;
    return SymmetricKey(std::move(*raw));
}

// The inverse of key(); the text is as secret as the key itself.
std::string keyString(const SymmetricKey& key) {
    return base64Encode(key.bytes());
}

} // namespace RelayCrypto
} // namespace ambervale::relay
