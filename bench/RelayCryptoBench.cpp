// Sealing and opening 4 MiB session pieces, beside OpenSSL's raw EVP AES-256-GCM over the same
// buffers (a context per piece, as a caller without our layer would do it).

#include "core/relay/RelayCrypto.h"

#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <string>

using namespace ambervale::relay;

namespace {

// 4 * 2^20 = 4194304 bytes, which also fits the int lengths that the OpenSSL calls take.
constexpr std::size_t pieceSize = std::size_t{4} << 20;
// Passed as additional authenticated data: it is not part of the sealed output, but opening fails
// unless the same string is given again.
const std::string context = "5f0c2a9e-0b7d-4c1e-9a55-3f1d2c4b6a70/3";

// Filled once and shared by all benchmarks, so each works on the same bytes and the cost of making
// them falls outside the repeated work.
const std::string& piece() {
    static const std::string p = [] {
        std::string s(pieceSize, '\0');
        RAND_bytes(reinterpret_cast<unsigned char*>(s.data()), static_cast<int>(s.size()));
        return s;
    }();
    return p;
}

// One key for the whole run. The opening benchmarks depend on this, since they open what was
// sealed earlier with key().
const SymmetricKey& key() {
    static const SymmetricKey k(RelayCrypto::newSecret().value());
    return k;
}

// The two overloads keep constness: a const string gives a const pointer, so an input cannot be
// passed by mistake as an output buffer.
auto* u(std::string& s) {
    return reinterpret_cast<unsigned char*>(s.data());
}
auto* u(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

// Raw EVP: nonce, ciphertext and tag into `out`, which the caller sized.
bool rawSeal(std::string& out, const std::string& plain) {
    // The layout is 12 bytes of nonce, the ciphertext, then 16 bytes of tag, so out needs
    // plain.size() + 28 bytes. For a 4194304-byte piece the tag starts at offset 4194316 and the
    // whole is 4194332 bytes.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // A fresh nonce for each call, because GCM loses its protection when a nonce repeats under one
    // key.
    RAND_bytes(u(out), 12);
    int len = 0, tail = 0;
    // The order is fixed by GCM: key and nonce, then the context with a null output, then the
    // text, and the tag last, as it exists only after the final step. The second update overwrites
    // len, so the final call gets the ciphertext length and not that of the context.
    bool ok = EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key().bytes()), u(out)) == 1 &&
              EVP_EncryptUpdate(ctx, nullptr, &len, u(context), static_cast<int>(context.size())) == 1 &&
              EVP_EncryptUpdate(ctx, u(out) + 12, &len, u(plain), static_cast<int>(plain.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx, u(out) + 12 + len, &tail) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, u(out) + 12 + plain.size()) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

bool rawOpen(std::string& out, const std::string& sealed) {
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Takes off the 12-byte nonce and the 16-byte tag. The subtraction is unsigned, so sealed must
    // hold at least 28 bytes.
    std::size_t plainSize = sealed.size() - 28;
    int len = 0, tail = 0;
    // The expected tag is set before the final step, which is where it is compared. Until that
    // step succeeds, out holds plaintext that has not been authenticated.
    bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, u(key().bytes()), u(sealed)) == 1 &&
              EVP_DecryptUpdate(ctx, nullptr, &len, u(context), static_cast<int>(context.size())) == 1 &&
              EVP_DecryptUpdate(ctx, u(out), &len, u(sealed) + 12, static_cast<int>(plainSize)) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16,
                                  const_cast<unsigned char*>(u(sealed)) + 12 + plainSize) == 1 &&
              EVP_DecryptFinal_ex(ctx, u(out) + len, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    return ok;
}

void BM_RawEvpSeal(benchmark::State& state) {
    std::string out(pieceSize + 28, '\0');
    for (auto _ : state) {
        if (!rawSeal(out, piece()))
            state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieceSize));
}

void BM_RelaySealInto(benchmark::State& state) {
    // Kept across iterations, so sealInto is handed the same string each time, whereas seal below
    // returns a new result for every piece.
    std::string out;
    for (auto _ : state) {
        if (!RelayCrypto::sealInto(out, piece(), key(), context))
            state.SkipWithError("seal failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieceSize));
}

void BM_RelaySeal(benchmark::State& state) {
    for (auto _ : state) {
        auto sealed = RelayCrypto::seal(piece(), key(), context);
        benchmark::DoNotOptimize(sealed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieceSize));
}

void BM_RawEvpOpen(benchmark::State& state) {
    // Sealed once before the loop, with the same helper layout that rawOpen expects, so only
    // opening is timed.
    std::string sealed(pieceSize + 28, '\0');
    rawSeal(sealed, piece());
    std::string out(pieceSize, '\0');
    for (auto _ : state) {
        if (!rawOpen(out, sealed))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieceSize));
}

void BM_RelayOpenInto(benchmark::State& state) {
    std::string sealed = *RelayCrypto::seal(piece(), key(), context);
    std::string out;
    for (auto _ : state) {
        if (!RelayCrypto::openInto(out, sealed, key(), context))
            state.SkipWithError("open failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieceSize));
}

void BM_RelayOpen(benchmark::State& state) {
    std::string sealed = *RelayCrypto::seal(piece(), key(), context);
    // The counterpart of BM_RelayOpenInto, with a new result for each piece in place of one reused
    // string.
    for (auto _ : state) {
        auto opened = RelayCrypto::open(sealed, key(), context);
        benchmark::DoNotOptimize(opened);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pieceSize));
}

} // namespace

BENCHMARK(BM_RawEvpSeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaySealInto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelaySeal)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawEvpOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayOpenInto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayOpen)->Unit(benchmark::kMillisecond);
