#pragma once
// The messaging service's state as the menu and the status icon show it: a case, and for waiting,
// paused and failed the sentence that says why.

#include <optional>
#include <string>
#include <string_view>

namespace ambervale::messaging {

class TrellStatus {
public:
    enum class Case { starting, disabled, waiting, paused, failed, running };

    static TrellStatus starting() { return TrellStatus(Case::starting, {}); }
    static TrellStatus disabled() { return TrellStatus(Case::disabled, {}); }
    static TrellStatus waiting(std::string sentence) { return TrellStatus(Case::waiting, std::move(sentence)); }
    static TrellStatus paused(std::string sentence) { return TrellStatus(Case::paused, std::move(sentence)); }
    static TrellStatus failed(std::string sentence) { return TrellStatus(Case::failed, std::move(sentence)); }
    static TrellStatus running() { return TrellStatus(Case::running, {}); }

    // The two waiting sentences and the paused one, so every caller words them alike.
    static TrellStatus waitingForSecondAccount();
    static TrellStatus waitingForSocketDir(std::string_view socketDir);
    // `untrusted` is the untrusted list joined with ", ".
    static TrellStatus pausedForVersions(std::string_view untrusted);

    Case kind() const { return case_; }
    std::string_view title() const;
    // Present exactly for waiting, paused and failed.
    std::optional<std::string> detail() const;

    bool operator==(const TrellStatus&) const = default;

private:
    TrellStatus(Case c, std::string sentence) : case_(c), sentence_(std::move(sentence)) {}
    Case case_;
    std::string sentence_;
};

} // namespace ambervale::messaging
