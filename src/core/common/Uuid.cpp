#include "core/common/Uuid.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstring>
#include <pthread.h>
#include <random>
#include <sys/random.h>

namespace ambervale {

namespace {

// Forks so far: a child must not hand out the random bytes its parent had already drawn.
std::atomic<unsigned> forks{0};
const int forkWatch = ::pthread_atfork(nullptr, nullptr, [] { forks.fetch_add(1, std::memory_order_relaxed); });

// The kernel's random bytes, drawn for 32 UUIDs at a time on each thread: one system call where
// there were 32 (the trell makes two UUIDs a message). Every byte is used once.
class RandomBytes {
public:
    void take(unsigned char* out, std::size_t n) {
        const unsigned generation = forks.load(std::memory_order_relaxed);
        if (generation != generation_ || left_ < n) {
            refill();
            generation_ = generation;
        }
        std::memcpy(out, pool_.data() + (pool_.size() - left_), n);
        // Used bytes are not kept.
        std::memset(pool_.data() + (pool_.size() - left_), 0, n);
        left_ -= n;
    }

private:
    void refill() {
        std::size_t got = 0;
        while (got < pool_.size()) {
            const ssize_t n = ::getrandom(pool_.data() + got, pool_.size() - got, 0);
            if (n <= 0)
                break;
            got += static_cast<std::size_t>(n);
        }
        // random_device only if the kernel call fails.
        if (got < pool_.size()) {
            std::random_device device;
            for (std::size_t i = got; i < pool_.size(); ++i)
                pool_[i] = static_cast<unsigned char>(device());
        }
        left_ = pool_.size();
    }

    std::array<unsigned char, 512> pool_{};
    std::size_t left_ = 0;
    unsigned generation_ = 0;
};

} // namespace

std::string makeUUID() {
    (void)forkWatch;
    static thread_local RandomBytes random;
    std::array<unsigned char, 16> b{};
    random.take(b.data(), b.size());
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t at = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            ++at;
        out[at++] = hex[b[i] >> 4];
        out[at++] = hex[b[i] & 0xF];
    }
    return out;
}

std::string makeUpperUUID() {
    std::string s = makeUUID();
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return s;
}

} // namespace ambervale
