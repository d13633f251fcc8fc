// Cost of building, reading and unwrapping one peer line, by body size.

#include "core/messaging/PeerMessage.h"

#include <benchmark/benchmark.h>
#include <string>

namespace {

using namespace ambervale::messaging;

// Repeats the 63-byte sentence until the body is long enough, then cuts it to the exact size: for
// 100, two copies make 126 bytes and resize leaves 100. The quotes, ampersand, angle brackets and
// newline give the escaping code work in every copy. A size of 0 gives an empty body.
std::string bodyOf(std::size_t size) {
    const std::string sentence = "Please look at the build log \"main\" & tell me <why> it failed.\n";
    std::string body;
    while (body.size() < size)
        body += sentence;
    body.resize(size);
    return body;
}

void sizes(benchmark::internal::Benchmark* b) {
    for (long size : {100L, 64L * 1024, 256L * 1024})
        b->Arg(size);
}

void BM_Envelope(benchmark::State& state) {
    const std::string body = bodyOf(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(PeerMessage::envelope("/tmp/cc-socks/4242.sock", "Ambervale", body, "0123abcd"));
    // The rate counts body bytes before wrapping and escaping, so all three benchmarks divide by
    // the same quantity.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Envelope)->Apply(sizes);

void BM_Parse(benchmark::State& state) {
    // Built before the loop, so that the cost of envelope stays out of the parse figure.
    const std::string line = PeerMessage::envelope("/tmp/cc-socks/4242.sock", "build",
                                                   bodyOf(static_cast<std::size_t>(state.range(0))), "0123abcd");
    for (auto _ : state)
        benchmark::DoNotOptimize(PeerMessage::parse(line));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Parse)->Apply(sizes);

void BM_Unwrap(benchmark::State& state) {
    // The body goes through escapeBody first, since its raw <why> would otherwise stand as markup
    // between the tags.
    const std::string text = "<cross-session-message from=\"uds:/tmp/cc-socks/1.sock\" from-name=\"build\" "
                             "from-mode=\"prompting\" hop-chain=\"0123abcd\">\n" +
                             PeerMessage::escapeBody(bodyOf(static_cast<std::size_t>(state.range(0)))) +
                             "\n</cross-session-message>";
    for (auto _ : state)
        benchmark::DoNotOptimize(PeerMessage::unwrap(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Unwrap)->Apply(sizes);

} // namespace
