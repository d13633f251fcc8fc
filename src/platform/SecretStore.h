#pragma once
// A store of small named secrets: on Linux the desktop's Secret Service (libsecret), or private
// files where no Secret Service answers. Items are told apart by a service and an account name.
// Every operation may be called from any thread.

#include "core/common/Result.h"

#include <optional>
#include <string>
#include <string_view>

namespace ambervale::platform {

// Which item an operation means, and where it lives.
struct SecretQuery {
    std::string service;
    std::string account;
    // The collection to search or add to, by name ("login"); none means the one the "default"
    // alias names.
    std::optional<std::string> collection;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // Whether the "default" alias names a collection at this moment (asked afresh every time).
    virtual bool hasDefaultCollection() = 0;
    // Whether a collection of this name exists at this moment.
    virtual bool hasCollection(const std::string& name) = 0;

    // The secret of the matching item; none when no item matches. An Error when the store could not
    // answer (locked, no answer, an I/O failure): that is not the same as no item.
    virtual Result<std::optional<std::string>> read(const SecretQuery& query) = 0;
    // Stores the secret, replacing a matching item in one step: a reader meanwhile finds the old
    // secret or the new one, never none.
    virtual Result<void> write(const SecretQuery& query, std::string_view secret) = 0;
    // Removes the matching items; none matching is no failure.
    virtual Result<void> remove(const SecretQuery& query) = 0;
};

} // namespace ambervale::platform
