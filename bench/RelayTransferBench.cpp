// One 512 MiB session package carried through the local relay (another process, as a real back end
// would be): cut into 4 MiB pieces read from the file, each sealed and uploaded, then each downloaded,
// opened and appended to a new file, as the two sides of a transfer do. Beside it, a plain libcurl
// upload and download of the same bytes in the same 4 MiB requests, without sealing. The counters
// give the rate of each, the peak RSS of this process (the relay's own memory is its own) and the
// number of pieces.

#include "core/relay/RelayClient.h"
#include "core/relay/RelayCrypto.h"
#include "core/relay/RelayKeychain.h"
#include "core/relay/SessionPackage.h"
#include "core/relay/TransferPieces.h"

#include "support/FakeSecretStore.h"
#include "support/LocalRelayProgram.h"

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <openssl/rand.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace ambervale;
using namespace ambervale::relay;
namespace fs = std::filesystem;

namespace {

// 512 * 2^20 = 536870912 bytes, which makes 128 pieces of 4 MiB.
constexpr std::uint64_t packageSize = std::uint64_t{512} << 20;
const std::string transferID = "0b9d3a6e-5f0c-4c1e-9a57-2f1d8c3e4b5a";

// ru_maxrss is in KiB on Linux, so 524288 reads as 512 MiB. It is a high-water mark for the
// process and never falls, so a benchmark's figure includes whatever ran before it.
double peakRSSMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// The local relay as a child process, its bodies kept out of its request log.
struct RelayProgram : testing::LocalRelayProgram {
    RelayProgram() : LocalRelayProgram(AMBERVALE_LOCAL_RELAY, {"--test-hooks", "--body-log-limit", "65536"}) {}
};

// One side of the transfer with its own secret store, and so its own identity. The member order
// matters: the keychain is built from the store and the client from the keychain. If the device ID
// cannot be had, id is left empty.
struct Device {
    testing::FakeSecretStore store;
    RelayKeychain keychain{store};
    RelayClient client;
    std::string id;
    Device(const std::string& url) : client(url, "local-anon-key", keychain, Clock::system()) {
        id = client.myDeviceID().valueOr("");
    }
};

// libcurl may call this several times for one answer, so it appends. Returning anything other than
// the number of bytes offered would make libcurl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// One raw request with libcurl: the bytes up (POST) or down (GET, into `answer`).
bool plainRequest(CURL* curl, const std::string& url, const std::string& token, const std::string* body,
                  std::string& answer) {
    // Clears the options of the previous request, such as POST before a GET, but keeps the
    // handle's open connections, so that later pieces can reuse them.
    curl_easy_reset(curl);
    curl_slist* headers = nullptr;
    headers = curl_slist_append(headers, "apikey: local-anon-key");
    headers = curl_slist_append(headers, ("Authorization: Bearer " + token).c_str());
    if (body) {
        headers = curl_slist_append(headers, "Content-Type: application/octet-stream");
        headers = curl_slist_append(headers, "Expect:"); // no wait for "100 Continue"
    }
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    if (body) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // libcurl does not copy this data, so body must stay unchanged until the request is done.
        // The explicit size below is needed because a piece is binary and may contain zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body->data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    }
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    // curl_easy_perform also succeeds for an HTTP error answer, so the status has to be checked
    // separately.
    return ok && status >= 200 && status < 300;
}

// Shared by both benchmarks: the package file, the running relay, and two devices joined by a pair
// row. The relay is declared before the devices, so it is up before they are made and is destroyed
// after them.
struct World {
    fs::path folder;
    fs::path package;
    RelayProgram relay;
    std::unique_ptr<Device> sender;
    std::unique_ptr<Device> receiver;
    std::string pairID = "bench-pair";
    SymmetricKey key{RelayCrypto::newSecret().value()};

    World() {
        char tmpl[] = "/tmp/av-bench-XXXXXX";
        folder = ::mkdtemp(tmpl);
        package = folder / "session.tar.gz";
        std::ofstream out(package, std::ios::binary);
        // Random bytes written 1 MiB at a time, 512 blocks in all, so building the package does
        // not raise this process's peak memory by its size. The loop writes whole blocks, so
        // packageSize has to be a multiple of the block.
        std::string block(std::size_t{1} << 20, '\0');
        for (std::uint64_t written = 0; written < packageSize; written += block.size()) {
            RAND_bytes(reinterpret_cast<unsigned char*>(block.data()), static_cast<int>(block.size()));
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
        out.close();
        sender = std::make_unique<Device>(relay.url);
        receiver = std::make_unique<Device>(relay.url);
        // The pair row, planted through the relay's test hook.
        CURL* curl = curl_easy_init();
        std::string answer;
        curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
        // The row names both device IDs, so it can be written only once the two devices exist.
        const std::string row = "{\"id\":\"" + pairID + "\",\"device_a\":\"" + sender->id + "\",\"device_b\":\"" +
                                receiver->id + "\",\"revoked_at\":null}";
        // The path is appended directly, so relay.url has to end in a slash.
        curl_easy_setopt(curl, CURLOPT_URL, (relay.url + "_test/rows/pairs").c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, row.c_str());
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
        curl_easy_perform(curl);
        curl_slist_free_all(headers);
        curl_easy_cleanup(curl);
    }
    ~World() {
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

World& world() {
    static World w;
    return w;
}

// One iteration carries the whole package: all pieces go up from the sender, then all come down to
// the receiver. Both sides use the same key, pairID and transferID, and the piece number tells the
// pieces apart.
void BM_RelayTransfer(benchmark::State& state) {
    World& w = world();
    std::uint64_t pieces = 0;
    for (auto _ : state) {
        auto reader = SessionPackage::PieceReader::open(w.package);
        if (!reader.ok())
            return state.SkipWithError(reader.error().message.c_str());
        pieces = reader->count();
        for (std::uint64_t i = 0; i < pieces; ++i)
            if (auto up = TransferPieces::upload(w.sender->client, w.key, w.pairID, transferID, *reader, i); !up.ok())
                return state.SkipWithError(up.error().message.c_str());
        const fs::path into = w.folder / "in.tar.gz";
        // Starts from no file, even if an earlier run of this benchmark stopped before its
        // cleanup.
        fs::remove(into);
        auto writer = SessionPackage::PieceWriter::create(into);
        if (!writer.ok())
            return state.SkipWithError(writer.error().message.c_str());
        for (std::uint64_t i = 0; i < pieces; ++i)
            if (auto down = TransferPieces::download(w.receiver->client, w.key, w.pairID, transferID, i, *writer);
                !down.ok())
                return state.SkipWithError(down.error().message.c_str());
        (void)writer->finish();
        // The size check and the cleanup are not part of a transfer, so they run with the clock
        // stopped. The stored pieces are removed because the next iteration uses the same
        // transferID and therefore the same names.
        state.PauseTiming();
        if (fs::file_size(into) != packageSize)
            return state.SkipWithError("the received package differs in size");
        (void)w.sender->client.removeFiles(
            TransferPieces::objectNames(w.pairID, transferID, static_cast<std::int64_t>(pieces)));
        fs::remove(into);
        state.ResumeTiming();
    }
    // Counted twice because each byte goes up once and comes down once: three iterations are 3
    // GiB.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageSize * 2));
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["peak_rss_MiB"] = peakRSSMiB();
}

void BM_PlainCurl(benchmark::State& state) {
    World& w = world();
    const std::string base = w.relay.url + "storage/v1/object/transfers/" + w.pairID + "/plain/";
    // Fetched once before the timed loop, so the plain figure holds no sign-in cost. The sender's
    // token is used for uploads and the receiver's for downloads, as in the sealed transfer.
    auto senderToken = w.sender->client.token();
    auto receiverToken = w.receiver->client.token();
    if (!senderToken.ok() || !receiverToken.ok())
        return state.SkipWithError("no token");
    // One handle serves every request of the run, which lets connections carry over from piece to
    // piece.
    CURL* curl = curl_easy_init();
    const std::uint64_t pieces = SessionPackage::pieceCount(packageSize);
    for (auto _ : state) {
        auto reader = SessionPackage::PieceReader::open(w.package);
        std::string piece;
        std::string answer;
        for (std::uint64_t i = 0; i < pieces; ++i) {
            (void)reader->read(i, piece);
            // collect appends, so the answer to the previous piece has to be dropped first.
            answer.clear();
            if (!plainRequest(curl, base + std::to_string(i), *senderToken, &piece, answer))
                return state.SkipWithError("plain upload failed");
        }
        std::ofstream out(w.folder / "plain.tar.gz", std::ios::binary);
        for (std::uint64_t i = 0; i < pieces; ++i) {
            // Here a missing clear would also spoil the output, since each write takes the whole
            // of answer and would repeat the earlier pieces.
            answer.clear();
            if (!plainRequest(curl, base + std::to_string(i), *receiverToken, nullptr, answer))
                return state.SkipWithError("plain download failed");
            out.write(answer.data(), static_cast<std::streamsize>(answer.size()));
        }
        out.close();
        state.PauseTiming();
        // These names start at the pair, without the leading part of the upload URL up to
        // "transfers/": the first is bench-pair/plain/0.
        std::vector<std::string> names;
        for (std::uint64_t i = 0; i < pieces; ++i)
            names.push_back(w.pairID + "/plain/" + std::to_string(i));
        (void)w.sender->client.removeFiles(names);
        fs::remove(w.folder / "plain.tar.gz");
        state.ResumeTiming();
    }
    curl_easy_cleanup(curl);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packageSize * 2));
    state.counters["pieces"] = static_cast<double>(pieces);
    state.counters["peak_rss_MiB"] = peakRSSMiB();
}

} // namespace

// The plain reference first, so the relay run's peak RSS is not the reference's.
BENCHMARK(BM_PlainCurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Real time is used because much of the work happens in the relay process, which this process's
// CPU time does not show.
BENCHMARK(BM_RelayTransfer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
