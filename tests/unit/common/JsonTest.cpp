// Strict members and the compact and pretty forms of JSON.

#include "core/common/Json.h"

#include <gtest/gtest.h>

using namespace ambervale;

TEST(Json, StrictMembersAndPlainSlashes) {
    Json j = Json::parse(R"({"b":true,"s":"false","n":0,"i":7,"f":4.7,"big":1e10,"list":["a",1]})");
    EXPECT_EQ(boolMember(j, "b"), true);
    // The text "false" and the number 0 are not taken for booleans; both give nullopt.
    EXPECT_EQ(boolMember(j, "s"), std::nullopt);
    EXPECT_EQ(boolMember(j, "n"), std::nullopt);
    EXPECT_EQ(integralValue(j["i"]), 7);
    EXPECT_EQ(integralValue(j["f"]), std::nullopt);
    // 1e10 is written as a float but has no fraction, so it counts as integral; 4.7 does not. With
    // INT32_MAX, 2147483647, as the upper bound it is out of range.
    EXPECT_EQ(integralValue(j["big"]), 10000000000LL);
    EXPECT_EQ(integralValue(j["big"], 1, INT32_MAX), std::nullopt);
    // One element that is not a string voids the whole list.
    EXPECT_EQ(stringListMember(j, "list"), std::nullopt);
    EXPECT_EQ(dumpCompact(Json{{"p", "/a/b"}}), R"({"p":"/a/b"})");
    EXPECT_EQ(dumpPretty(Json{{"z", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"z\": 1\n}\n");
    EXPECT_FALSE(parseJson("{nope").ok());
}
