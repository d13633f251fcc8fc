/*
 * Keeps the settings as one JSON object in memory, read from the file once at construction.
 * Readers take the lock and return copies, so results stay valid after later changes. Each change
 * alters the object first and then rewrites the whole file while still holding the lock, so files
 * are written in the order of the changes. When writing fails, the caller gets the error but the
 * new value stays in memory.
 */
#include "core/common/Defaults.h"

#include "core/common/FileIO.h"
#include "core/common/Log.h"

namespace ambervale {

// values_ stays an empty object unless the file holds an object, so the key lookups below can rely
// on its type. A file that can't be read is passed over without a warning.
Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)) {
    auto data = readFile(file_);
    if (!data)
        return;
    auto parsed = parseJson(*data);
    if (parsed && parsed->is_object())
        values_ = std::move(*parsed);
    else
        log::warning("The settings file " + file_.string() + " is not a JSON object; starting from empty settings.");
}

namespace {
// The type is checked before the conversion, so a mismatch is reported as wrongType. The caller
// must hold lock_, since `values` is the live object.
template <typename T, typename Check> Lookup<T> lookup(const Json& values, const std::string& key, Check check) {
    Lookup<T> out;
    auto it = values.find(key);
    if (it == values.end())
        return out;
    if (!check(*it)) {
        out.state = Lookup<T>::State::wrongType;
        return out;
    }
    out.state = Lookup<T>::State::present;
    out.value = it->template get<T>();
    return out;
}
} // namespace

Lookup<bool> Defaults::boolean(const std::string& key) const {
    std::lock_guard guard(lock_);
    return lookup<bool>(values_, key, [](const Json& v) { return v.is_boolean(); });
}

Lookup<std::string> Defaults::string(const std::string& key) const {
    std::lock_guard guard(lock_);
    return lookup<std::string>(values_, key, [](const Json& v) { return v.is_string(); });
}

Lookup<double> Defaults::number(const std::string& key) const {
    std::lock_guard guard(lock_);
    // Integers count as numbers too: a stored 3 is read as 3.0.
    return lookup<double>(values_, key, [](const Json& v) { return v.is_number(); });
}

Lookup<std::vector<std::string>> Defaults::stringList(const std::string& key) const {
    std::lock_guard guard(lock_);
    return lookup<std::vector<std::string>>(values_, key, [](const Json& v) {
        if (!v.is_array())
            return false;
        // One element that isn't a string makes the whole list wrongType; an empty array is a
        // present, empty list.
        for (const auto& e : v)
            if (!e.is_string())
                return false;
        return true;
    });
}

std::optional<Json> Defaults::raw(const std::string& key) const {
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    if (it == values_.end())
        return std::nullopt;
    return *it;
}

bool Defaults::contains(const std::string& key) const {
    std::lock_guard guard(lock_);
    return values_.contains(key);
}

Result<void> Defaults::set(const std::string& key, Json value) {
    std::lock_guard guard(lock_);
    values_[key] = std::move(value);
    return saveLocked();
}

Result<void> Defaults::remove(const std::string& key) {
    std::lock_guard guard(lock_);
    // Removing an absent key changes nothing in memory, but the file is still written.
    values_.erase(key);
    return saveLocked();
}

Result<void> Defaults::update(const std::string& key, const std::function<Json(std::optional<Json>)>& change) {
    std::lock_guard guard(lock_);
    auto it = values_.find(key);
    // The right side is evaluated before the key is inserted, so `it` is still valid and a
    // `change` that throws leaves no new key behind. lock_ is not recursive, so a call back into
    // the store would deadlock.
    values_[key] = change(it == values_.end() ? std::nullopt : std::optional<Json>(*it));
    return saveLocked();
}

// The caller must hold lock_.
Result<void> Defaults::saveLocked() {
    auto dir = createDirectories(file_.parent_path(), 0700);
    if (!dir)
        return dir;
    return writeFileAtomic(file_, dumpPretty(values_), {.newFileMode = 0600});
}

} // namespace ambervale
