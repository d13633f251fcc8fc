/*
 * Reads the single statement an applet script may hold and finds where a bundle keeps that script.
 * The parser moves one index forward through the source: blanks, the verb, the quoted command,
 * then blanks to the end. It only extracts the command and runs nothing.
 */
#include "platform/ScriptApplets.h"

namespace fs = std::filesystem;

namespace ambervale::platform {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

} // namespace

Result<std::string> parseDoShellScript(std::string_view source) {
    size_t at = 0;
    while (at < source.size() && isBlank(source[at]))
        ++at;
    constexpr std::string_view verb = "do shell script";
    // `at` never passes the end, so substr cannot throw; a source that is too short just compares
    // unequal.
    if (source.substr(at, verb.size()) != verb)
        return Error("Only a \"do shell script\" statement can be compiled.");
    at += verb.size();
    // Only spaces and tabs may stand before the quote, none being fine too; a line break there is
    // an error.
    while (at < source.size() && (source[at] == ' ' || source[at] == '\t'))
        ++at;
    if (at >= source.size() || source[at] != '"')
        return Error("Expected a quoted command after \"do shell script\".");
    ++at;
    std::string command;
    bool closed = false;
    while (at < source.size()) {
        char c = source[at++];
        if (c == '"') {
            closed = true;
            break;
        }
        if (c != '\\') {
            command += c;
            continue;
        }
        // A backslash as the last character leaves `closed` false, so it is reported below as a
        // missing quote.
        if (at >= source.size())
            break;
        char e = source[at++];
        switch (e) {
        case '\\':
            command += '\\';
            break;
        case '"':
            command += '"';
            break;
        case 'n':
            command += '\n';
            break;
        case 't':
            command += '\t';
            break;
        case 'r':
            command += '\r';
            break;
        default:
            return Error(std::string("Unknown escape \\") + e + " in the script.");
        }
    }
    if (!closed)
        return Error("The command of the script is not closed by a double quote.");
    while (at < source.size() && isBlank(source[at]))
        ++at;
    // Anything left after the trailing blanks, even a comment, is refused rather than dropped.
    if (at != source.size())
        return Error("The script holds more than one statement.");
    return command;
}

fs::path compiledScriptPath(const fs::path& bundle) {
    return bundle / "Contents" / "Resources" / "Scripts" / "main.scpt";
}

} // namespace ambervale::platform
