/*
 * Remembers which accounts were left and when, and from that answers with one account or a list to
 * ask about. left() appends steps in call order, target() weighs the recent ones, and done()
 * forgets an account's steps. Clicked steps outweigh the others, and `lastUsed` counts only when
 * no recent step remains.
 */
#include "core/profiles/ReturnTrail.h"

#include <algorithm>

namespace ambervale::profiles {

namespace {
double ageAt(TimePoint now, TimePoint at) {
    return std::chrono::duration<double>(now - at).count();
}

bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Distinct accounts of the steps, newest first, then the other candidates in the caller's order.
ReturnTrail::Answer decide(const std::vector<const ReturnTrail::Step*>& steps,
                           const std::vector<std::string>& candidates) {
    std::vector<std::string> order;
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        if (!contains(order, (*it)->account))
            order.push_back((*it)->account);
    // A single distinct account settles it. With steps A, B, A and candidates A, B, C the answer
    // is to ask, in the order A, B, C.
    if (order.size() == 1)
        return ReturnTrail::Answer::one(order.front());
    for (const auto& c : candidates)
        if (!contains(order, c))
            order.push_back(c);
    return ReturnTrail::Answer::ask(std::move(order));
}
} // namespace

void ReturnTrail::left(const std::string& account, TimePoint at, bool clicked) {
    // Old steps are dropped on each new one, so the list does not grow without end; a step exactly
    // 900 seconds old stays.
    std::erase_if(steps, [&](const Step& s) { return ageAt(at, s.at) > window; });
    steps.push_back({account, at, clicked});
}

std::optional<ReturnTrail::Answer> ReturnTrail::target(TimePoint now, const std::vector<std::string>& accounts) const {
    if (accounts.empty())
        return std::nullopt;
    if (accounts.size() == 1)
        return Answer::one(accounts.front());
    std::vector<const Step*> recent, clicked;
    for (const auto& step : steps) {
        double age = ageAt(now, step.at);
        // A negative age means the clock was set back; accounts no longer offered are skipped too.
        if (age < 0 || age > window || !contains(accounts, step.account))
            continue;
        recent.push_back(&step);
        if (step.clicked)
            clicked.push_back(&step);
    }
    if (!clicked.empty())
        return decide(clicked, accounts);
    if (!recent.empty())
        return decide(recent, accounts);
    if (lastUsed && contains(accounts, *lastUsed))
        return Answer::one(*lastUsed);
    return Answer::ask(accounts);
}

void ReturnTrail::done(const std::string& account) {
    std::erase_if(steps, [&](const Step& s) { return s.account == account; });
}

} // namespace ambervale::profiles
