#pragma once
// Hostile JSON for the readers' tests: documents nested far deeper than any real file, and a thread
// with the stack size a program's threads get by default, so that a reader that recursed once per
// level would crash the test rather than pass on the main thread's larger stack.

#include <cstddef>
#include <exception>
#include <functional>
#include <pthread.h>
#include <stdexcept>
#include <string>

namespace ambervale::testing {

// How deep the hostile files nest: 400 KB of brackets.
inline constexpr std::size_t hostileDepth = 200'000;

// `depth` arrays one inside the other: "[[[…]]]".
inline std::string nestedArrays(std::size_t depth = hostileDepth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// `depth` objects one inside the other under `key`: {"k":{"k":…{}}}.
inline std::string nestedObjects(const std::string& key, std::size_t depth = hostileDepth) {
    std::string out;
    out.reserve(depth * (key.size() + 5));
    for (std::size_t i = 1; i < depth; ++i)
        out += "{\"" + key + "\":";
    out += "{}";
    out.append(depth - 1, '}');
    return out;
}

// Runs `body` on a new thread with an 8 MiB stack (the usual default) and waits for it; an exception
// it throws is thrown again here.
inline void onDefaultStack(const std::function<void()>& body) {
    struct Call {
        const std::function<void()>* body;
        std::exception_ptr failure;
    } call{&body, nullptr};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, std::size_t{8} << 20);
    pthread_t thread;
    const int started = pthread_create(
        &thread, &attr,
        [](void* p) -> void* {
            auto* c = static_cast<Call*>(p);
            try {
                (*c->body)();
            } catch (...) {
                c->failure = std::current_exception();
            }
            return nullptr;
        },
        &call);
    pthread_attr_destroy(&attr);
    if (started != 0)
        throw std::runtime_error("could not start a thread");
    pthread_join(thread, nullptr);
    if (call.failure)
        std::rethrow_exception(call.failure);
}

} // namespace ambervale::testing
