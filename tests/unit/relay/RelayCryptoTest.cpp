// RAND_set_rand_method is the one way left to make the random source fail on demand.
#define OPENSSL_SUPPRESS_DEPRECATED
#include "core/relay/RelayCrypto.h"
#include "core/common/Base64.h"
#include "core/common/Json.h"
#include "core/relay/RelayError.h"
#include "core/relay/RelayKeychain.h"
#include "support/FakeSecretStore.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <array>
#include <set>
#include <thread>

using namespace ambervale;
using namespace ambervale::relay;
using ambervale::testing::FakeSecretStore;

namespace {

// Takes two digits at a time, so "0aff" gives the bytes 10 and 255. An odd last digit is dropped,
// and a pair such as "zz" makes std::stoi throw.
std::string unhex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// The file is read and parsed on the first call only. The static object lives until the program
// ends, so tests may hold references into it.
const Json& vectors() {
    static const Json v = parseJson(ambervale::testing::slurp(AMBERVALE_RELAY_VECTORS)).value();
    return v;
}

// The result is dereferenced unchecked, so the hex text must be a valid raw private key.
PrivateKey keyOf(const std::string& hex) {
    return *PrivateKey::fromRaw(unhex(hex));
}

} // namespace

TEST(RelayCryptoVectors, PrimitivesGiveTheRFCsAnswers) {
    const Json& v = vectors();
    const Json& x = v["rfc7748"];
    EXPECT_EQ(keyOf(x["alicePrivate"]).publicKeyRaw().value(), unhex(x["alicePublic"]));
    EXPECT_EQ(keyOf(x["bobPrivate"]).publicKeyRaw().value(), unhex(x["bobPublic"]));

    const Json& m = v["rfc4231"];
    EXPECT_EQ(RelayCrypto::hmacSHA256(unhex(m["key"]), unhex(m["data"])).value(), unhex(m["hmac"]));

    const Json& k = v["rfc5869"];
    auto okm = RelayCrypto::hkdfSHA256(unhex(k["ikm"]), unhex(k["salt"]), unhex(k["info"]), k["length"]);
    ASSERT_TRUE(okm.ok());
    EXPECT_EQ(*okm, unhex(k["okm"]));

    for (const auto& c : v["gcm"]) {
        SCOPED_TRACE(c["name"].get<std::string>());
        SymmetricKey key(unhex(c["key"]));
        // Passing the nonce makes the output repeatable, which a comparison with a published
        // answer needs. Without that argument seal picks a fresh one.
        auto sealed = RelayCrypto::seal(unhex(c["plain"]), key, unhex(c["aad"]), unhex(c["nonce"]));
        ASSERT_TRUE(sealed.ok());
        EXPECT_EQ(*sealed, unhex(c["sealed"]));
        // No nonce is passed here, because open finds it in the sealed data.
        auto opened = RelayCrypto::open(*sealed, key, unhex(c["aad"]));
        ASSERT_TRUE(opened.ok());
        EXPECT_EQ(*opened, unhex(c["plain"]));
    }
}

// These answers pin down the labels and derivation steps on top of the standard primitives. A
// change to either fails here, and two computers that differ in them would no longer reach the
// same key or pairing code.
TEST(RelayCryptoVectors, OurLabelsGiveTheFrozenAnswers) {
    const Json& v = vectors();
    const Json& r = v["relay"];
    PrivateKey alice = keyOf(v["rfc7748"]["alicePrivate"]);
    PrivateKey bob = keyOf(v["rfc7748"]["bobPrivate"]);
    std::string secret = unhex(r["secret"]);
    EXPECT_EQ(RelayCrypto::publicKeyString(alice).value(), r["aliceKeyText"]);
    EXPECT_EQ(RelayCrypto::publicKeyString(bob).value(), r["bobKeyText"]);
    // The proof is keyed by the shared secret and covers Bob's key in its text form.
    EXPECT_EQ(RelayCrypto::proof(secret, r["bobKeyText"].get<std::string>()).value(), r["bobProof"]);

    // Each side with its own private key and the other's key text reaches the same key.
    auto fromAlice = RelayCrypto::pairKey(alice, r["bobKeyText"].get<std::string>(), secret);
    auto fromBob = RelayCrypto::pairKey(bob, r["aliceKeyText"].get<std::string>(), secret);
    ASSERT_TRUE(fromAlice.ok());
    ASSERT_TRUE(fromBob.ok());
    EXPECT_EQ(RelayCrypto::keyString(*fromAlice), r["pairKey"]);
    EXPECT_EQ(*fromAlice, *fromBob);
    EXPECT_EQ(RelayCrypto::pairingCode(*fromAlice).value(), r["pairingCode"]);

    auto sealed = RelayCrypto::seal(r["sealPlain"].get<std::string>(), *fromAlice, r["sealContext"].get<std::string>(),
                                    unhex(r["sealNonce"]));
    ASSERT_TRUE(sealed.ok());
    EXPECT_EQ(base64Encode(*sealed), r["sealed"]);
    // Sealed with the key Alice reached and opened with the one Bob reached, from the stored text
    // and not from the value just made.
    auto opened =
        RelayCrypto::open(*base64Decode(r["sealed"].get<std::string>()), *fromBob, r["sealContext"].get<std::string>());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, r["sealPlain"]);
}

TEST(RelayCrypto, PairKeyDependsOnEveryInputAndRefusesBadKeys) {
    PrivateKey a = PrivateKey::generate().value();
    PrivateKey b = PrivateKey::generate().value();
    std::string secret = RelayCrypto::newSecret().value();
    ASSERT_EQ(secret.size(), 32u);
    EXPECT_NE(secret, RelayCrypto::newSecret().value());
    auto ab = RelayCrypto::pairKey(a, RelayCrypto::publicKeyString(b).value(), secret);
    auto ba = RelayCrypto::pairKey(b, RelayCrypto::publicKeyString(a).value(), secret);
    ASSERT_TRUE(ab.ok() && ba.ok());
    EXPECT_EQ(ab->size(), 32u);
    // Each side combines its own private key with the other's public key, and the order of the two
    // must not affect the result.
    EXPECT_EQ(*ab, *ba);

    std::string other = secret;
    // Flipping one bit of one byte is enough to need a different key. Both public keys stay as
    // they were, so the secret alone accounts for the change.
    other[5] = static_cast<char>(other[5] ^ 1);
    auto changed = RelayCrypto::pairKey(a, RelayCrypto::publicKeyString(b).value(), other);
    ASSERT_TRUE(changed.ok());
    EXPECT_NE(*changed, *ab);

    struct Case {
        const char* name;
        std::string theirs;
        const char* code;
    } cases[] = {
        {"not Base64", "not a key!", RelayError::badKeyCode},
        {"a line break", RelayCrypto::publicKeyString(b).value().insert(10, "\n"), RelayError::badKeyCode},
        {"31 bytes", base64Encode(std::string(31, 'k')), RelayCrypto::LibraryError::incorrectKeySizeCode},
        {"33 bytes", base64Encode(std::string(33, 'k')), RelayCrypto::LibraryError::incorrectKeySizeCode},
        {"all zeros (low order)", base64Encode(std::string(32, '\0')),
         RelayCrypto::LibraryError::underlyingFailureCode},
    };
    // The codes show how far each key gets. Text that is not strict Base64 fails at decoding, and
    // 31 or 33 bytes decode but fail on length. The low order point has the right length and is
    // refused only by the key agreement itself.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = RelayCrypto::pairKey(a, c.theirs, secret);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error().code, c.code);
    }
}

TEST(RelayCrypto, ProofChecksTheKeyAsText) {
    std::string secret = RelayCrypto::newSecret().value();
    std::string keyText = RelayCrypto::publicKeyString(PrivateKey::generate().value()).value();
    std::string proof = RelayCrypto::proof(secret, keyText).value();
    // An HMAC-SHA256 result is 32 bytes, which is 44 characters in Base64.
    EXPECT_EQ(proof.size(), 44u);
    EXPECT_TRUE(RelayCrypto::checkProof(proof, secret, keyText));

    // The text of a 32-byte key ends in a single '=', so this leaves 43 characters that stand for
    // the same bytes.
    std::string unpadded = keyText.substr(0, keyText.find('='));
    std::string otherSecret = RelayCrypto::newSecret().value();
    EXPECT_FALSE(RelayCrypto::checkProof(proof, secret, unpadded)); // the same key in another form
    EXPECT_FALSE(RelayCrypto::checkProof(proof, otherSecret, keyText));
    EXPECT_FALSE(RelayCrypto::checkProof("not base64", secret, keyText));
    // 40 characters are whole Base64 groups and decode to 30 bytes, so this proof is refused for
    // being too short and not for its encoding.
    EXPECT_FALSE(RelayCrypto::checkProof(proof.substr(0, 40), secret, keyText));
    EXPECT_FALSE(RelayCrypto::checkProof("", secret, keyText));
}

TEST(RelayCrypto, PairingCodeIsSixDigitsWithLeadingZeros) {
    int leadingZeros = 0;
    for (int i = 0; i < 400; ++i) {
        // The last byte of the key varies with i and wraps after 255, so the 400 rounds use 256
        // different keys. They are the same in each run, which keeps the count of leading zeros
        // below from depending on chance.
        SymmetricKey key(std::string(31, 'p') + static_cast<char>(i));
        std::string code = RelayCrypto::pairingCode(key).value();
        std::string mac = RelayCrypto::hmacSHA256(key.bytes(), RelayLabels::pairingCode).value();
        // Works the code out a second way: the first four bytes of the HMAC as a big-endian
        // number, modulo one million. Bytes 00 0f 42 47 are 1,000,007, which gives 7 and the code
        // "000007".
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k)
            n = n << 8 | static_cast<unsigned char>(mac[k]);
        ASSERT_EQ(code.size(), 6u);
        // std::stoul reads "000007" as 7 and so cannot notice lost zeros. The length check before
        // it does that.
        EXPECT_EQ(std::stoul(code), n % 1'000'000);
        leadingZeros += code[0] == '0';
    }
    EXPECT_GT(leadingZeros, 0); // one in ten codes is below 100,000
}

TEST(RelayCrypto, SealAndOpen) {
    SymmetricKey key(RelayCrypto::newSecret().value());
    std::string plain = "carried session piece";
    auto sealed = RelayCrypto::seal(plain, key, "transfer/0");
    ASSERT_TRUE(sealed.ok());
    // The context adds nothing to the size: it is authenticated but not carried, so whoever opens
    // the data must already know it.
    EXPECT_EQ(sealed->size(), plain.size() + RelayCrypto::sealOverhead);
    EXPECT_NE(*sealed, *RelayCrypto::seal(plain, key, "transfer/0")); // a fresh nonce every time
    EXPECT_EQ(*RelayCrypto::open(*sealed, key, "transfer/0"), plain);

    // Gives the error code, or "opened" on success, so that one comparison covers both an
    // unexpected success and a wrong error.
    auto fails = [&](std::string_view data, const SymmetricKey& k, std::string_view context) {
        auto r = RelayCrypto::open(data, k, context);
        return r.ok() ? std::string("opened") : r.error().code;
    };
    const std::string auth = RelayCrypto::LibraryError::authenticationFailureCode;
    // A piece sealed for one context does not open under another, even with the right key.
    EXPECT_EQ(fails(*sealed, key, "transfer/1"), auth);
    EXPECT_EQ(fails(*sealed, SymmetricKey(RelayCrypto::newSecret().value()), "transfer/0"), auth);
    // In the layout of nonce, ciphertext and tag, these offsets hit the first and last byte of the
    // 12-byte nonce, the first byte of the ciphertext and the last byte of the tag.
    for (std::size_t at : {std::size_t{0}, std::size_t{11}, std::size_t{12}, sealed->size() - 1}) {
        SCOPED_TRACE(at);
        std::string bent = *sealed;
        bent[at] = static_cast<char>(bent[at] ^ 0x40);
        EXPECT_EQ(fails(bent, key, "transfer/0"), auth);
    }
    // The nonce takes 12 bytes and the tag 16, so 27 bytes cannot hold both. That is reported as a
    // wrong size, not as failed authentication.
    EXPECT_EQ(fails(sealed->substr(0, 27), key, "transfer/0"), RelayCrypto::LibraryError::incorrectParameterSizeCode);
    // AES takes keys of 16, 24 or 32 bytes. SymmetricKey accepts 20 without complaint, so the
    // length is checked when the key is used.
    EXPECT_EQ(fails(*sealed, SymmetricKey(std::string(20, 'k')), "transfer/0"),
              RelayCrypto::LibraryError::incorrectKeySizeCode);
    auto badKey = RelayCrypto::seal(plain, SymmetricKey(std::string(20, 'k')), "");
    ASSERT_FALSE(badKey.ok());
    EXPECT_EQ(badKey.error().code, RelayCrypto::LibraryError::incorrectKeySizeCode);

    // Nothing at all seals to the bare 28 bytes and opens back to nothing.
    auto empty = RelayCrypto::seal("", key, "");
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->size(), 28u);
    EXPECT_EQ(*RelayCrypto::open(*empty, key, ""), "");
}

TEST(RelayCrypto, KeyTextRoundTripsAndIsStrict) {
    SymmetricKey key(RelayCrypto::newSecret().value());
    std::string text = RelayCrypto::keyString(key);
    EXPECT_EQ(text.size(), 44u);
    EXPECT_EQ(*RelayCrypto::key(text), key);
    // Some decoders skip line breaks. This one must not, so that a key has one accepted text form.
    EXPECT_FALSE(RelayCrypto::key(text.substr(0, 20) + "\n" + text.substr(20)).has_value());
    EXPECT_EQ(RelayCrypto::key(base64Encode("short"))->size(), 5u); // any length is a key
}

TEST(RelayCryptoIdentity, OnlyAMissingOrInvalidKeyMakesANewOne) {
    FakeSecretStore store;
    RelayKeychain keychain(store);
    auto first = RelayCrypto::identityKey(keychain);
    ASSERT_TRUE(first.ok());
    // The first call finds nothing stored, makes a key and writes it. The second call below only
    // reads, so the count stays at one.
    ASSERT_EQ(store.writes, 1);
    EXPECT_EQ(keychain.read(identityKeyAccount), base64Encode(first->raw().bytes()));
    auto again = RelayCrypto::identityKey(keychain);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(store.writes, 1);

    // The first and last text fail to decode, while "AAAA" is valid Base64 but holds only 3 bytes.
    // All three count as no usable key and are overwritten.
    for (const char* bad : {"not base64", "AAAA", "\n"}) {
        SCOPED_TRACE(bad);
        ASSERT_TRUE(keychain.write(identityKeyAccount, bad));
        auto replaced = RelayCrypto::identityKey(keychain);
        ASSERT_TRUE(replaced.ok());
        EXPECT_NE(*replaced, *first);
        EXPECT_EQ(keychain.read(identityKeyAccount), base64Encode(replaced->raw().bytes()));
    }

    // A store that cannot be read is no missing key: an error, and the stored key stays.
    std::string kept = *keychain.read(identityKeyAccount);
    store.failReads = true;
    // The loop above has written too, so the count is compared with its value now and not with a
    // fixed number.
    int writes = store.writes;
    auto locked = RelayCrypto::identityKey(keychain);
    EXPECT_FALSE(locked.ok());
    EXPECT_EQ(store.writes, writes);
    // Reads have to work again before the stored key can be compared.
    store.failReads = false;
    EXPECT_EQ(keychain.read(identityKeyAccount), kept);
}

namespace {

// While it lives, the system's secure random source fails every request.
class BrokenRandomSource {
public:
    // OpenSSL takes 0 from these callbacks as failure. The method is set for the whole process, so
    // other threads that need random bytes would fail too while this object lives.
    BrokenRandomSource() {
        method_.bytes = [](unsigned char*, int) { return 0; };
        method_.status = [] { return 0; };
        RAND_set_rand_method(&method_);
    }
    // A null method brings back the default source, so later tests get random bytes again.
    ~BrokenRandomSource() { RAND_set_rand_method(nullptr); }
    // A copy's destructor would restore the default source while the first object is still meant
    // to block it.
    BrokenRandomSource(const BrokenRandomSource&) = delete;
    BrokenRandomSource& operator=(const BrokenRandomSource&) = delete;

private:
    // OpenSSL keeps a pointer to this struct and does not copy it, so it must stay in place until
    // the destructor has run. The empty braces leave the callbacks that are not set at null.
    RAND_METHOD method_{};
};

} // namespace

TEST(RelayCrypto, AFailingRandomSourceIsAnErrorNotAnException) {
    // Made before the source is broken, since newSecret needs random bytes itself.
    SymmetricKey key(RelayCrypto::newSecret().value());
    FakeSecretStore store;
    RelayKeychain keychain(store);
    {
        BrokenRandomSource broken;
        // Confirms that the replacement is in force. Otherwise the failures expected below would
        // prove nothing.
        ASSERT_EQ(RAND_bytes(std::array<unsigned char, 4>().data(), 4), 0);
        EXPECT_FALSE(PrivateKey::generate().ok());
        auto secret = RelayCrypto::newSecret();
        ASSERT_FALSE(secret.ok());
        EXPECT_EQ(secret.error().code, RelayCrypto::LibraryError::underlyingFailureCode);
        auto sealed = RelayCrypto::seal("piece", key, "transfer/0");
        ASSERT_FALSE(sealed.ok());
        // Sealing reports its own code here, unlike newSecret, although the cause is the same: it
        // cannot get a nonce.
        EXPECT_EQ(sealed.error().code, RelayError::cryptoCode);
        // No identity is made, and none is stored, without a random source.
        EXPECT_FALSE(RelayCrypto::identityKey(keychain).ok());
        EXPECT_EQ(store.writes, 0);
    }
    // Once the source works again the same keychain yields a key, so the failed attempt left
    // nothing behind that blocks it.
    EXPECT_TRUE(RelayCrypto::identityKey(keychain).ok());
}

TEST(RelayCryptoIdentity, FirstCallsTogetherAgreeOnOneKey) {
    FakeSecretStore store;
    RelayKeychain keychain(store);
    // Sized up front, so each thread writes to its own string and the vector does not move while
    // they run.
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // i is captured by value because the loop goes on changing it while the threads run.
    for (std::size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = RelayCrypto::identityKey(keychain)->raw().bytes(); });
    for (auto& t : threads)
        t.join();
    // The set drops duplicates, so a size of one means all eight threads got the same key. The
    // single write shows that no thread stored a key over another's.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(store.writes, 1);
}

TEST(RelayKeychain, ItemsOfTheRelayService) {
    FakeSecretStore store;
    RelayKeychain keychain(store);
    EXPECT_EQ(keychain.read("pair-x"), std::nullopt);
    EXPECT_TRUE(keychain.write("pair-x", "one"));
    EXPECT_TRUE(keychain.write("pair-x", "two")); // replaces, no duplicate
    EXPECT_EQ(keychain.read("pair-x"), "two");
    EXPECT_EQ(store.items().size(), 1u);
    // Items are keyed by a tuple whose second part is the service name. The first part is the
    // collection.
    EXPECT_EQ(std::get<1>(store.items().begin()->first), "Veltrane relay");
    EXPECT_TRUE(keychain.isAvailable());
    EXPECT_EQ(store.items().size(), 1u); // no probe left behind
    keychain.remove("pair-x");
    EXPECT_EQ(keychain.read("pair-x"), std::nullopt);

    store.failWrites = true;
    EXPECT_FALSE(keychain.write("pair-y", "k"));
    // Availability depends on being able to write, so a store that refuses writes counts as
    // unavailable.
    EXPECT_FALSE(keychain.isAvailable());
}

TEST(RelayKeychain, WithoutADefaultCollectionTheLoginOneIsUsed) {
    FakeSecretStore store;
    store.defaultCollection = false;
    RelayKeychain keychain(store);
    // With no default to rely on, the keychain names its collection explicitly, and reads and
    // writes both go there.
    EXPECT_EQ(keychain.login().explicitCollection(), "login");
    EXPECT_TRUE(keychain.login().exists());
    EXPECT_TRUE(keychain.write("refresh-token", "t"));
    EXPECT_EQ(std::get<0>(store.items().begin()->first), "login");
    EXPECT_EQ(keychain.read("refresh-token"), "t");
    // Worked out once: a default collection that appears later does not move the items.
    store.defaultCollection = true;
    EXPECT_EQ(keychain.login().explicitCollection(), "login");
}

TEST(RelayKeychain, WithNoCollectionAtAllNothingIsWritten) {
    FakeSecretStore store;
    store.defaultCollection = false;
    store.collections.clear();
    RelayKeychain keychain(store);
    EXPECT_FALSE(keychain.login().exists());
    // No explicit collection is named here either, so exists() is what tells that there is nowhere
    // to store items.
    EXPECT_EQ(keychain.login().explicitCollection(), std::nullopt);
    EXPECT_FALSE(keychain.isAvailable());
    EXPECT_FALSE(keychain.write("pair-x", "k"));
    // The write is turned down before it reaches the store, so not even a failed attempt is
    // counted.
    EXPECT_EQ(store.writes, 0);
}

TEST(RelayErrorTest, SentencesAndCodes) {
    Error e = RelayError::http(503, "busy");
    EXPECT_EQ(e.message, "The relay answered 503: busy");
    EXPECT_EQ(e.code, "http");
    EXPECT_EQ(RelayError::httpStatus(e), 503);
    // A status of 0 is still a status, while an error of another kind has none. Callers must
    // therefore test for a value and not for a nonzero number.
    EXPECT_EQ(RelayError::httpStatus(RelayError::http(0, "")), 0);
    EXPECT_EQ(RelayError::httpStatus(RelayError::notFound()), std::nullopt);
    EXPECT_EQ(RelayError::badResponse().message, "The relay sent something unexpected.");
    EXPECT_EQ(RelayError::badResponse().code, "badResponse");
    EXPECT_EQ(RelayError::wrongCode().message, "That's not the code on the other Mac.");
    EXPECT_EQ(RelayError::refused("No.").code, "refused");
}
