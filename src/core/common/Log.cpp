/*
 * Hands each diagnostic to the installed sink, or writes it to standard error as one tagged line
 * when there is none. One mutex covers both the delivery and the swapping of the sink.
 */
#include "core/common/Log.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace ambervale::log {

namespace {
std::mutex& lock() {
    static std::mutex m;
    return m;
}
Sink& sink() {
    static Sink s;
    return s;
}
void emit(Level level, std::string_view text) {
    // Held while the sink runs, and not recursive: a sink must not log or call setSink.
    std::lock_guard guard(lock());
    if (sink()) {
        sink()(level, text);
        return;
    }
    const char* tag = level == Level::info ? "info" : level == Level::warning ? "warning" : "error";
    std::string line = std::string("Veltrane ") + tag + ": " + std::string(text) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
}
} // namespace

void info(std::string_view text) {
    emit(Level::info, text);
}
void warning(std::string_view text) {
    emit(Level::warning, text);
}
void error(std::string_view text) {
    emit(Level::error, text);
}

void setSink(Sink s) {
    std::lock_guard guard(lock());
    sink() = std::move(s);
}

} // namespace ambervale::log
