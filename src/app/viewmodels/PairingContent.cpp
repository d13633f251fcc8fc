/*
 * Builds the texts and small decisions of the pairing windows from plain values, keeping no state
 * between calls. The invite part formats the remaining time, the code and the mail link; the join
 * part reduces typed text to digits and decides when a code is complete. For the bring window,
 * proposedFolder and proposedAccount give starting values, form combines the session, project
 * facts and current choices into one value, and progress does the same for a running transfer.
 * Form and Progress are built afresh on each call, so a change of input needs a new call.
 */
#include "app/viewmodels/PairingContent.h"

#include "core/common/Text.h"
#include "core/usage/UsageFormat.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace ambervale::app::pairing {

namespace {

std::string quoted(std::string_view before, std::string_view text, std::string_view after) {
    return std::string(before) + "\u201C" + std::string(text) + "\u201D" + std::string(after);
}

// `one` brings its own leading space: plural(1, " changed file") gives "1 changed file" and a
// count of 0 gives "0 changed files". It can only add an "s", which is why triesLine forms its own
// ending.
std::string plural(std::int64_t count, std::string_view one) {
    return std::to_string(count) + std::string(one) + (count == 1 ? "" : "s");
}

// The last path component, "/" for the root, the text itself when it has none.
std::string lastComponent(std::string_view path) {
    // Trailing slashes go first, or "/a/b/" would give an empty name instead of "b". One character
    // is always left, so "///" ends as "/".
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.size() == 1)
        return std::string(path);
    return std::string(path.substr(slash + 1));
}

// Splits at slashes and drops empty parts, so "//Users/x/" gives "Users" and "x".
std::vector<std::string> pieces(std::string_view path) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // `start` may equal the size after a trailing slash; that last round finds no piece and stops.
    while (start <= path.size()) {
        auto slash = path.find('/', start);
        auto end = slash == std::string_view::npos ? path.size() : slash;
        if (end > start)
            out.emplace_back(path.substr(start, end - start));
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return out;
}

} // namespace

// --- Invite window ---

std::int64_t secondsLeft(TimePoint now, TimePoint expires) {
    const double left = std::chrono::duration<double>(expires - now).count();
    // Cutting the fraction means that the last part-second before expiry already reads as 0.
    return left <= 0 ? 0 : static_cast<std::int64_t>(std::trunc(left));
}

// Minutes are not folded into hours: 65 s read "1:05 left" and 3600 s read "60:00 left". The
// buffer holds even the largest 64-bit count.
std::string countdown(TimePoint now, TimePoint expires) {
    const std::int64_t left = secondsLeft(now, expires);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld left", static_cast<long long>(left / 60),
                  static_cast<long long>(left % 60));
    return text;
}

std::string codeText(std::string_view code) {
    // A code this short is returned whole, so no space trails it. The split counts bytes, which
    // suits ASCII codes.
    if (code.size() <= 3)
        return std::string(code);
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

std::string copyTitle(bool copied) {
    return copied ? "Copied" : "Copy Link";
}

std::string mailLink(std::string_view link) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string body;
    // The bytes must be unsigned: with a signed char, a byte above 0x7F would give a negative
    // index into `hex`. A "#" (0x23) becomes "%23", and a multi-byte character is encoded byte by
    // byte.
    for (unsigned char c : link) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            body += static_cast<char>(c);
        } else {
            body += '%';
            body += hex[c >> 4];
            body += hex[c & 0xF];
        }
    }
    return "mailto:?body=" + body;
}

std::string allowTitle(std::string_view claimer) {
    return quoted("Allow ", claimer, " to pair?");
}

std::string enterCodeThere(std::string_view claimer) {
    return quoted("Enter this code on ", claimer, ".");
}

std::string pairedWith(std::string_view name) {
    return quoted("Paired with ", name, "");
}

// --- Join window ---

std::string codeDigits(std::string_view typed) {
    std::string code;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(typed.data());
    const auto length = static_cast<std::int32_t>(typed.size());
    std::int32_t at = 0;
    // Reading stops at the sixth digit, so "1234567" gives "123456" and the rest is ignored.
    // U8_NEXT moves `at` forward itself, also over a broken sequence, so `continue` cannot loop
    // forever.
    while (at < length && code.size() < codeLength) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        if (c < 0)
            continue; // a broken byte sequence holds no digit
        // Only decimal digits have a digit value that means what the code means; fractions,
        // Roman numerals and other numbers are no digit of it.
        if (u_charType(c) != U_DECIMAL_DIGIT_NUMBER)
            continue;
        const std::int32_t value = u_charDigitValue(c);
        if (value >= 0 && value <= 9)
            code += static_cast<char>('0' + value);
    }
    return code;
}

// A complete code moves to `submit` and leaves the boxes empty, ready for another attempt. "12-34"
// gives the code "1234" and nothing to submit; "123 456" gives an empty code and submits "123456".
// The code kept for the boxes is thus at most five digits long.
CodeEntry enterCode(std::string_view typed) {
    std::string code = codeDigits(typed);
    if (code.size() == codeLength)
        return {"", std::move(code)};
    return {std::move(code), std::nullopt};
}

std::string boxText(std::string_view code, std::size_t index) {
    return index < code.size() ? std::string(1, code[index]) : std::string();
}

// With "12" entered, box 2 is next; with nothing entered, box 0.
bool boxIsNext(std::string_view code, std::size_t index) {
    return index == code.size();
}

std::string enterCodeTitle(std::string_view peer) {
    return quoted("Enter the code shown on ", peer, "");
}

std::string triesLine(std::string_view error, int triesLeft) {
    // "try" and "tries" share the stem "tr", and only a count of exactly 1 takes the "y".
    return std::string(error) + " " + std::to_string(triesLeft) + " tr" + (triesLeft == 1 ? "y" : "ies") + " left.";
}

// --- Paired computers page ---

namespace macs {

Row row(const relay::PairedMac& mac, bool online, std::string_view date) {
    Row r;
    r.name = mac.peerName;
    r.online = online;
    r.presence = online ? "Online" : "Offline";
    r.paired = "\u00B7 paired " + std::string(date);
    r.allowPeerToBring = mac.allowPeerToBring;
    r.unpairLabel = "Unpair " + mac.peerName;
    return r;
}

std::string unpairTitle(std::string_view name) {
    return "Unpair " + (name.empty() ? std::string("this Mac") : std::string(name)) + "?";
}

Body body(bool hasRelay, std::size_t paired) {
    // A missing relay takes precedence over the count, so paired computers are not listed without
    // one.
    if (!hasRelay)
        return Body::noRelay;
    return paired == 0 ? Body::empty : Body::list;
}

} // namespace macs

// --- Bring window ---

namespace bring {

// "/Users/x/code/app" gives "/Users/x", while "/opt/app" falls back to `localHome`.
std::string homeOf(std::string_view path, std::string_view localHome) {
    const auto parts = pieces(path);
    if (parts.size() >= 2 && (parts[0] == "Users" || parts[0] == "home"))
        return "/" + parts[0] + "/" + parts[1];
    return std::string(localHome);
}

std::string proposedFolder(const relay::RemoteSession& session, const relay::PairedMac& mac,
                           std::string_view localHome) {
    // Only the fields known before the transfer are filled in; the rest keep their defaults. The
    // source home is derived from the working folder, so for a path outside the usual home folders
    // it equals the local one.
    relay::SessionPackage::Manifest manifest;
    manifest.cliSessionId = session.cliSessionId;
    manifest.title = session.title;
    manifest.cwd = session.cwd;
    manifest.sourceHome = homeOf(session.cwd, localHome);
    manifest.sourceName = mac.peerName;
    return relay::SessionPackage::destination(manifest, localHome);
}

// The other computer's account is matched by display name, not by id, and the id of the match is
// returned.
std::string proposedAccount(const std::vector<Account>& accounts, std::string_view remoteProfile) {
    for (const Account& account : accounts) {
        if (account.displayName == remoteProfile)
            return account.id;
    }
    return accounts.empty() ? std::string() : accounts.front().id;
}

Form form(const relay::RemoteSession& session, const relay::PairedMac& mac,
          const std::optional<relay::SessionPackage::ProjectInfo>& info, std::optional<std::int64_t> tokens,
          const std::vector<Account>& accounts, const Choices& choices) {
    namespace sp = relay::SessionPackage;
    Form f;
    f.title = quoted("Bring ", session.title, " here");
    f.source = "From " + mac.peerName + " \u00B7 " + lastComponent(session.cwd);
    // Without a token count, both this part and the cost note further down are left out.
    if (tokens)
        f.source += " \u00B7 " + usage::UsageFormat::tokens(*tokens) + " tokens of conversation";

    // Three cases: nothing known yet, a git project, or a plain folder. The waiting case sets no
    // caption and no warning.
    if (!info) {
        f.projectWaiting = true;
        f.projectLine = "Project";
    } else if (info->isGit) {
        f.projectLine =
            "Project: git, branch " + info->branch.value_or("?") + ", " + plural(info->changedFiles, " changed file");
        f.projectCaption = "If you have this repo here, it arrives as a new branch; nothing of yours is touched.";
        // An absent list differs from an empty one. Absent means it is not known what stays
        // behind, so a general warning is shown without a tooltip; empty means nothing stays
        // behind, so there is no warning.
        if (!info->leftOut) {
            f.warning = "Folders that git ignores, and other projects inside this one, stay on " + mac.peerName +
                        ". Update Ambervale there to see which.";
        } else if (!info->leftOut->empty()) {
            f.warning = "Stays on " + mac.peerName + ": " + sp::names(*info->leftOut, 4) +
                        ". Git ignores these, or they are projects of their own.";
            // The tooltip takes the whole list, whatever the warning line shows of it.
            f.warningTip = *info->leftOut;
        }
    } else {
        f.projectLine = "Project folder (no git)";
        f.projectCaption = "Heavy folders like node_modules and build output are left out.";
    }
    f.showFolder = choices.includeProject;
    // Applies to git and plain folders alike, and does not depend on whether the project or the
    // secrets are chosen.
    if (info && !info->secretFiles.empty()) {
        const auto count = static_cast<std::int64_t>(info->secretFiles.size());
        f.secrets = plural(count, " secret file") + " (" + sp::names(info->secretFiles, 4) + ")";
        f.secretsTip = info->secretFiles;
    }
    f.stopLabel = "Stop it on " + mac.peerName;
    // The entries keep the order of `accounts`, so a position in the picker is also an index into
    // that vector.
    for (const Account& account : accounts)
        f.accountEntries.push_back("Claude " + account.displayName);

    const auto chosen =
        std::find_if(accounts.begin(), accounts.end(), [&](const Account& a) { return a.id == choices.profileID; });
    // A profile id that matches none of the accounts leaves `chosen` at the end; testing that
    // first keeps it from being dereferenced.
    if (tokens && chosen != accounts.end()) {
        std::string note = "The first reply here re-reads about " + usage::UsageFormat::tokens(*tokens) + " tokens. ";
        // The sentence about another account is added only when the display names differ. It is
        // worded with "if" because a different name alone does not prove a different account.
        if (chosen->displayName != session.profile)
            note += "If Claude " + chosen->displayName + " uses another account than on " + mac.peerName +
                    ", the conversation and its code are read by that account.";
        f.costNote = std::move(note);
    }
    // Only a busy session whose original is to keep running blocks the move. A project still
    // waiting for its facts does not.
    f.canBring = !(session.state == "busy" && !choices.stopOriginal);
    return f;
}

Progress progress(const std::string& title, const std::vector<std::string>& steps,
                  const std::optional<std::string>& current, const std::optional<double>& fraction,
                  const std::optional<std::string>& error, bool finished) {
    Progress p;
    p.title = quoted("Bringing ", title, "");
    p.steps = steps;
    p.current = current;
    // A fraction belongs to the current step, so it is dropped when there is none and no leftover
    // bar shows.
    p.fraction = current ? fraction : std::nullopt;
    p.error = error;
    // The button follows `finished` alone; an error by itself leaves it at "Hide".
    p.button = finished ? "Done" : "Hide";
    return p;
}

} // namespace bring

} // namespace ambervale::app::pairing
