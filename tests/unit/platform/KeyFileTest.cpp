/*
 * Runs keyFileGroup over small texts held in memory and compares the whole returned map, so an
 * extra key fails a case just as a missing one does. A text without the wanted group gives an
 * empty map.
 */
#include "platform/linux/KeyFile.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

using ambervale::platform::keyFileGroup;

TEST(KeyFile, ReadsOnlyTheNamedGroupByTheFreedesktopRules) {
    using Keys = std::map<std::string, std::string, std::less<>>;
    struct Case {
        const char* name;
        std::string text;
        Keys expected;
    };
    // Blanks around the key and the value go, inner ones stay: "  Path = /a b  " gives "/a b".
    // Text after the closing bracket keeps a header from opening the group, so the Path below it
    // is not returned.
    const Case cases[] = {
        {"plain",
         "[Trash Info]\nPath=/a\nDeletionDate=2025-01-02T03:04:05\n",
         {{"Path", "/a"}, {"DeletionDate", "2025-01-02T03:04:05"}}},
        {"line ends with CR LF", "[Trash Info]\r\nPath=/a\r\n", {{"Path", "/a"}}},
        {"comments, blank lines and lines without =",
         "# note\n\n[Trash Info]\n# Path=/no\njunk\nPath=/a\n",
         {{"Path", "/a"}}},
        {"spaces around the key and the value", "[Trash Info]\n  Path = /a b  \n", {{"Path", "/a b"}}},
        {"the first of a repeated key counts", "[Trash Info]\nPath=/first\nPath=/second\n", {{"Path", "/first"}}},
        {"other groups are skipped",
         "[Other]\nPath=/other\n[Trash Info]\nPath=/a\n[Later]\nDeletionDate=x\n",
         {{"Path", "/a"}}},
        {"a group only by its whole header", "[Trash Info] extra\nPath=/a\n", {}},
        {"no group", "Path=/a\n", {}},
        {"empty value", "[Trash Info]\nPath=\n", {{"Path", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keyFileGroup(c.text, "Trash Info"), c.expected);
    }
}
