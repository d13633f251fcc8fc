#pragma once
// Which account a sign-in link coming back from the browser belongs to: the accounts the user
// recently left (900-second window) and the one last in front.

#include "core/common/Time.h"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ambervale::profiles {

struct ReturnTrail {
    struct Step {
        std::string account;
        TimePoint at;
        bool clicked = false;
        bool operator==(const Step&) const = default;
    };
    struct Answer {
        enum class Kind { one, ask };
        Kind kind = Kind::one;
        std::vector<std::string> accounts; // one: exactly one entry
        static Answer one(std::string account) { return {Kind::one, {std::move(account)}}; }
        static Answer ask(std::vector<std::string> accounts) { return {Kind::ask, std::move(accounts)}; }
        bool operator==(const Answer&) const = default;
    };

    static constexpr double window = 900.0; // seconds

    std::vector<Step> steps;
    std::optional<std::string> lastUsed;

    void left(const std::string& account, TimePoint at, bool clicked);
    std::optional<Answer> target(TimePoint now, const std::vector<std::string>& accounts) const;
    void done(const std::string& account);
};

} // namespace ambervale::profiles
