/*
 * Tests the limits that JSON parsing puts on nesting depth, on the number of values and on the
 * members kept. Within the limits the results are compared with those of the library's own parser;
 * beyond them the error code and message are checked. Very deep input is parsed on a thread stack
 * of ordinary size, where recursion per level would run out of room. The last tests carry such
 * input through files, into the object reader and the settings store.
 */
#include "core/common/Defaults.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "support/DeepJson.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ambervale;
using ambervale::testing::nestedArrays;
using ambervale::testing::nestedObjects;
using ambervale::testing::onDefaultStack;

TEST(JsonLimits, WithinTheLimitsReadsAsTheLibraryDoes) {
    // The samples include the largest unsigned 64-bit integer, an escaped character, surplus
    // blanks and an object with the key "a" twice, where the outcome has to match the library's.
    const char* cases[] = {
        "null",
        "true",
        "-3",
        "18446744073709551615",
        "2.5e3",
        R"("a\u00e9/")",
        "[]",
        "{}",
        R"({"z":1,"a":[1,{"b":null}],"a":2})",
        R"([[1,2],[3,[4,[5]]],{"k":{"k":{}}}])",
        R"( {"list" : [ "x" , false ] } )",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text);
        ASSERT_TRUE(parsed.ok()) << parsed.error().message;
        EXPECT_EQ(*parsed, Json::parse(text));
        auto ordered = parseOrderedJson(text);
        ASSERT_TRUE(ordered.ok());
        // Compared as text, because the dump shows the order of members as well as their values.
        EXPECT_EQ(dumpCompact(*ordered), dumpCompact(OrderedJson::parse(text)));
    }
    // The ordered type keeps z before a, whereas the plain one would sort them.
    EXPECT_EQ(dumpCompact(*parseOrderedJson(R"({"z":1,"a":2})")), R"({"z":1,"a":2})");
}

TEST(JsonLimits, WhatIsNotJsonIsRefusedWithTheLibrarysReason) {
    // Covers empty text, a trailing comma, a second document after the first, a missing bracket,
    // an unknown escape and a missing value.
    for (const char* text : {"", "{nope", "[1,]", "{} {}", "[1", "\"\\x\"", "{\"a\":}"}) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text);
        ASSERT_FALSE(parsed.ok());
        // rfind with position 0 can match at the start alone, so this is a test for the prefix.
        EXPECT_EQ(parsed.error().message.rfind("Not valid JSON: ", 0), 0u) << parsed.error().message;
    }
}

TEST(JsonLimits, DepthIsCountedPerOpenContainer) {
    // The limit itself is still accepted; one level more is refused.
    EXPECT_TRUE(parseJson(nestedArrays(jsonDepthLimit)).ok());
    EXPECT_TRUE(parseJson(nestedObjects("k", jsonDepthLimit)).ok());
    for (const auto& text : {nestedArrays(jsonDepthLimit + 1), nestedObjects("k", jsonDepthLimit + 1)}) {
        auto parsed = parseJson(text);
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, jsonTooDeepCode);
        EXPECT_EQ(parsed.error().message, "Not valid JSON: it nests deeper than 512 levels.");
    }
    // Siblings do not add up: a wide document of shallow values is fine.
    std::string wide = "[";
    // Each element is 100 deep, so the whole is 101 deep although it opens 200,001 containers. A
    // counter that did not go down at closing brackets would pass the limit at the sixth element.
    for (int i = 0; i < 2000; ++i)
        wide += (i ? "," : "") + nestedArrays(100);
    wide += "]";
    EXPECT_TRUE(parseJson(wide).ok());
    // Three open brackets exceed a maxDepth of 2; the number inside adds no level.
    EXPECT_FALSE(parseJson("[[[1]]]", {.maxDepth = 2}).ok());
    EXPECT_TRUE(parseJson("[[1]]", {.maxDepth = 2}).ok());
}

TEST(JsonLimits, HostilelyDeepDocumentsAreRefusedOnAnOrdinaryStack) {
    // The third text mixes the kinds, with deep arrays below an object. Both parsers must stop at
    // the limit instead of following the nesting down.
    for (const auto& text : {nestedArrays(), nestedObjects("mcpServers"), "{\"a\":" + nestedArrays()}) {
        onDefaultStack([&] {
            auto parsed = parseJson(text);
            ASSERT_FALSE(parsed.ok());
            EXPECT_EQ(parsed.error().code, jsonTooDeepCode);
            auto ordered = parseOrderedJson(text);
            ASSERT_FALSE(ordered.ok());
            EXPECT_EQ(ordered.error().code, jsonTooDeepCode);
        });
    }
    // Unclosed brackets are refused at the limit too, before the end of the text is seen.
    onDefaultStack([] { EXPECT_EQ(parseJson(std::string(16 << 20, '[')).error().code, jsonTooDeepCode); });
}

TEST(JsonLimits, ValuesAreCountedContainersIncluded) {
    // Three numbers and the array around them make four values, exactly the maximum.
    EXPECT_TRUE(parseJson("[1,2,3]", {.maxValues = 4}).ok());
    // Each text holds five values. In the last these are the outer object, 1, 2, the inner object
    // and 3; keys are not counted.
    for (const char* text : {"[1,2,3,4]", "[[],[],[],[]]", R"({"a":1,"b":2,"c":{"d":3}})"}) {
        SCOPED_TRACE(text);
        auto parsed = parseJson(text, {.maxValues = 4});
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error().code, jsonTooManyValuesCode);
        EXPECT_EQ(parsed.error().message, "Not valid JSON: it holds more than 4 values.");
    }
}

TEST(JsonLimits, OnlyTheMembersAskedForAreKept) {
    // The kept part uses up the limit exactly: the outer object, the object under "keep", its 1
    // and the "z". What sits under "big" and "n" must not count, or the parse would fail.
    const JsonLimits limits{.maxValues = 4, .onlyMembers = {"keep", "also"}};
    auto parsed = parseJson(R"({"big":[1,2,3,4,5,{"x":[6,7]}],"keep":{"a":1},"n":8,"also":"z"})", limits);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(*parsed, Json::parse(R"({"keep":{"a":1},"also":"z"})"));
    // The filter concerns members of an object at the top, so an array there comes back whole.
    EXPECT_EQ(parseJson("[1,2]", limits).value(), Json::parse("[1,2]"));
    // Members dropped are still checked as JSON and within the depth.
    EXPECT_FALSE(parseJson(R"({"big":[1,}, "keep":1})", limits).ok());
    // The outer object takes one level, so 512 arrays inside it reach 513 and are refused, while
    // 511 just fit.
    auto deep = parseJson("{\"big\":" + nestedArrays(jsonDepthLimit) + "}", limits);
    ASSERT_FALSE(deep.ok());
    EXPECT_EQ(deep.error().code, jsonTooDeepCode);
    EXPECT_TRUE(parseJson("{\"big\":" + nestedArrays(jsonDepthLimit - 1) + "}", limits).ok());
}

TEST(JsonLimits, AFileNestedTooDeepReadsAsNoObject) {
    ambervale::testing::TempHome home;
    const auto file = home.path() / "deep.json";
    ASSERT_TRUE(writeFileAtomic(file, "{\"a\":" + nestedArrays() + "}").ok());
    // The reader reports the failure as nullopt, so a caller sees no object instead of a partial
    // one.
    onDefaultStack([&] { EXPECT_EQ(readOrderedJsonObject(file), std::nullopt); });
}

// The user settings file: nested 200,000 deep it reads as an empty store; a link planted in its
// place is replaced by the first change, what it led to stays.
TEST(JsonLimits, TheSettingsStoreReadsADeepFileAsEmptyAndNeverWritesThroughALink) {
    ambervale::testing::TempHome home;
    const auto file = home.path() / "defaults.json";
    // Member "a" comes before the deep part and is valid by itself, yet it must not survive: the
    // file is taken whole or not at all.
    ASSERT_TRUE(writeFileAtomic(file, "{\"a\":true,\"b\":" + nestedArrays() + "}").ok());
    onDefaultStack([&] {
        Defaults store(file);
        EXPECT_FALSE(store.contains("a"));
    });
    // Stands for a file of the user that a write through the link would overwrite.
    const auto victim = home.write(".bashrc", "export A=1\n");
    std::filesystem::remove(file);
    std::filesystem::create_symlink(victim, file);
    Defaults store(file);
    ASSERT_TRUE(store.set("a", true).ok());
    EXPECT_FALSE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ambervale::testing::slurp(victim), "export A=1\n");
}
