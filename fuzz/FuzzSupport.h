#pragma once
// What the harnesses share: a private scratch folder (0700, removed at exit) for the parsers that read
// files, with the Paths table pointed into it, so no harness touches the real home.

#include "core/common/Paths.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace ambervale::fuzz {

inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp == '/' ? tmp : "/tmp") + "/ambervale-fuzz-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            std::abort();
        std::filesystem::path made(pattern);
        setPaths(Paths::forHome(made));
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return made;
    }();
    return folder;
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// How deep the arrays and objects of a JSON text nest (brackets inside strings left out); for a
// valid document, its depth as the parser counts it.
inline std::size_t nesting(std::string_view text) {
    std::size_t depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

// A property that must hold for every input; libFuzzer keeps the input that breaks it.
inline void require(bool holds) {
    if (!holds)
        __builtin_trap();
}

} // namespace ambervale::fuzz
