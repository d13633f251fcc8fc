#pragma once
// The user's settings: a typed JSON store in the support folder ("defaults.json"). A key can be
// absent, hold a value of the wrong type, or hold the value asked for: three different answers.

#include "core/common/Json.h"
#include "core/common/Result.h"

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ambervale {

template <typename T> struct Lookup {
    enum class State { absent, wrongType, present };
    State state = State::absent;
    T value{};

    bool absent() const { return state == State::absent; }
    bool wrongType() const { return state == State::wrongType; }
    bool present() const { return state == State::present; }
    // The stored value, or `fallback` when absent or of the wrong type.
    T valueOr(T fallback) const { return present() ? value : fallback; }
};

class Defaults {
public:
    // Reads the file once; a missing or unreadable file is an empty store.
    explicit Defaults(std::filesystem::path file);

    Lookup<bool> boolean(const std::string& key) const;
    Lookup<std::string> string(const std::string& key) const;
    Lookup<double> number(const std::string& key) const;
    Lookup<std::vector<std::string>> stringList(const std::string& key) const;
    std::optional<Json> raw(const std::string& key) const;
    bool contains(const std::string& key) const;

    // Each change is written at once, atomically.
    Result<void> set(const std::string& key, Json value);
    Result<void> remove(const std::string& key);
    // A read-modify-write under the store's one lock: `change` gets the key's value (none when absent)
    // and returns the new one, which is stored and written. Two updates at once, from any threads,
    // both land. `change` must not call back into this store.
    Result<void> update(const std::string& key, const std::function<Json(std::optional<Json>)>& change);

    const std::filesystem::path& file() const { return file_; }

private:
    Result<void> saveLocked();

    std::filesystem::path file_;
    mutable std::mutex lock_;
    Json values_ = Json::object();
};

} // namespace ambervale
