/*
 * Checks the rules for account names, the values a ClaudeProfile derives from its fields, and the
 * choice ReturnTrail makes between accounts. Most tests are tables: a row holds an input with its
 * exact expected result, and the failure output names the row. Only the derived-values test needs
 * a temporary home, because the default account's paths lie beneath it. The ReturnTrail tests pass
 * their own times in, so no result depends on the clock.
 */
#include "core/profiles/ProfileNaming.h"
#include "core/profiles/ClaudeProfile.h"
#include "core/profiles/ReturnTrail.h"

#include "support/TempHome.h"

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::profiles;

// Letters are lowercased, a run of other characters becomes one hyphen, and hyphens at either end
// go: the four characters between the letters of "a -- b" give "a-b". In the row with a combining
// accent the base letter "e" goes together with its mark, where a filter working byte by byte
// would give "e-x".
TEST(ProfileNaming, Sanitize) {
    struct Case {
        const char* typed;
        const char* name;
    } cases[] = {
        {"  My Work!!  ", "my-work"},
        {"client_acme", "client-acme"},
        {"Caf\xC3\xA9", "caf"},
        {"a -- b", "a-b"},
        {"---", ""},
        {"   ", ""},
        {"-lead", "lead"},
        {"e\xCC\x81x", "x"},
        {"Work2\n", "work2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileNaming::sanitize(c.typed), c.name) << c.typed;
}

// A message of nullopt means the name is accepted. A difference in case alone is forgiven, so
// "Work" passes, while a space or a trailing newline is refused with the sanitized form as the
// suggestion. The duplicate check also ignores case: "Personal" clashes with "personal".
TEST(ProfileNaming, ValidateMessages) {
    ClaudeProfile existing;
    existing.name = "personal";
    const std::vector<ClaudeProfile> registry{existing};
    const std::vector<ClaudeProfile> withDefault{ClaudeProfile::defaultProfile(), existing};
    // Exactly the limit passes and one letter more fails. The expected message spells out 200, so
    // a change of maxNameLength needs that row changed too. Both strings must outlive the table,
    // which keeps only their c_str() pointers.
    const std::string longest(ProfileNaming::maxNameLength, 'w');
    const std::string tooLong = longest + "x";
    struct Case {
        const char* typed;
        const std::vector<ClaudeProfile>* accounts;
        std::optional<std::string> message;
    } cases[] = {
        {"Work", &registry, std::nullopt},
        {"My Work", &registry, "Use lowercase letters, numbers and hyphens only, e.g. \"my-work\"."},
        {"work\n", &registry, "Use lowercase letters, numbers and hyphens only, e.g. \"work\"."},
        {"", &registry, "Enter a name, e.g. work, personal or client-acme."},
        {"!!", &registry, "Enter a name, e.g. work, personal or client-acme."},
        {"claude", &registry, "Leave out \"claude\": it is added for you (the command becomes claude-claude)."},
        {"claude-work", &registry, "Leave out \"claude\": it is added for you (the command becomes claude-work)."},
        {"code", &registry, "\"code\" is reserved: it would collide with Claude Code's own naming."},
        {"mem", &registry, "\"mem\" is reserved: it would collide with ~/.claude-mem (claude-mem)."},
        {"default", &registry, "\"default\" is reserved: it would collide with the default account."},
        {"personal", &registry, "An account named \"personal\" already exists."},
        {"Personal", &withDefault, "An account named \"personal\" already exists."},
        {longest.c_str(), &registry, std::nullopt},
        {tooLong.c_str(), &registry, "Use a shorter name: at most 200 letters, numbers and hyphens."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProfileNaming::validate(c.typed, *c.accounts), c.message) << c.typed;
}

// A short name is shown in capitals only as a whole: "work" becomes "WORK", but the equally long
// "acme" in "client-acme" becomes "Acme". The empty part between two hyphens adds no second space.
// The list type is spelled out because nested braces alone give the loop no type to deduce.
TEST(ProfileNaming, TitleCase) {
    for (auto [name, shown] : std::initializer_list<std::pair<const char*, const char*>>{{"dev", "DEV"},
                                                                                         {"work", "WORK"},
                                                                                         {"personal", "Personal"},
                                                                                         {"client-acme", "Client Acme"},
                                                                                         {"a--bcdef", "A Bcdef"}})
        EXPECT_EQ(ProfileNaming::titleCase(name), shown) << name;
}

TEST(ClaudeProfile, DerivedValues) {
    // Must exist before defaultProfile() is called, since the expected paths are built from this
    // home.
    ambervale::testing::TempHome home;
    ClaudeProfile bare;
    bare.name = "client-acme";
    // With neither a code nor a desktop part set, the type still falls back to "code", while
    // sessionsDir() has no folder to derive from.
    EXPECT_EQ(bare.type(), "code");
    EXPECT_EQ(bare.sessionsDir(), std::nullopt);
    EXPECT_EQ(bare.id(), "client-acme");
    EXPECT_EQ(bare.displayName(), "Client Acme");

    ClaudeProfile d = ClaudeProfile::defaultProfile();
    // The parentheses cannot occur in a valid account name, so this id cannot equal that of a
    // named account.
    EXPECT_EQ(d.id(), "(default)");
    EXPECT_EQ(d.displayName(), "Default");
    EXPECT_EQ(d.type(), "both");
    EXPECT_EQ(d.code->configDir, (home.path() / ".claude").string());
    EXPECT_EQ(d.sessionsDir(), (home.path() / ".claude" / "sessions").string());
    EXPECT_EQ(d.desktop->dataDir, (home.paths().configHome / "Claude").string());
    EXPECT_EQ(d.desktop->appPath, (home.paths().systemApplications / "Claude.app").string());
}

TEST(ReturnTrail, ChoosesTheAccountALinkReturnsTo) {
    const TimePoint now = fromEpochSeconds(1'800'000'000);
    // Gives the time s seconds before now; a negative s lies in the future, so ago(-5) is five
    // seconds after now.
    auto ago = [&](double s) { return now - std::chrono::duration_cast<TimePoint::duration>(Seconds(s)); };
    using Answer = ReturnTrail::Answer;
    // The rows fix the order of precedence: a sole candidate wins, then recent clicked steps, then
    // recent unclicked ones, then lastUsed. Where several accounts tie, the answer is a question
    // listing them newest first, followed by the remaining candidates in their given order.
    struct Case {
        const char* name;
        std::vector<ReturnTrail::Step> steps;
        std::optional<std::string> lastUsed;
        std::vector<std::string> candidates;
        std::optional<Answer> answer;
    } cases[] = {
        {"no candidates", {}, std::nullopt, {}, std::nullopt},
        {"one candidate", {}, std::nullopt, {"A"}, Answer::one("A")},
        {"clicked outweighs newer", {{"A", ago(100), false}, {"B", ago(500), true}}, {}, {"A", "B"}, Answer::one("B")},
        {"several clicked",
         {{"A", ago(200), true}, {"B", ago(50), true}},
         {},
         {"A", "B", "C"},
         Answer::ask({"B", "A", "C"})},
        {"900 s still counts", {{"A", ago(900), false}}, {}, {"A", "B"}, Answer::one("A")},
        {"901 s does not", {{"A", ago(901), false}}, {}, {"A", "B"}, Answer::ask({"A", "B"})},
        {"future step ignored", {{"A", ago(-5), true}}, "B", {"A", "B"}, Answer::one("B")},
        {"not a candidate", {{"A", ago(10), true}, {"Z", ago(1), true}}, {}, {"A", "B"}, Answer::one("A")},
        {"last used", {}, "B", {"A", "B"}, Answer::one("B")},
        {"last used not a candidate", {}, "Z", {"A", "B"}, Answer::ask({"A", "B"})},
        {"unclicked newest first",
         {{"A", ago(300), false}, {"B", ago(30), false}},
         {},
         {"A", "B", "C"},
         Answer::ask({"B", "A", "C"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ReturnTrail trail;
        trail.steps = c.steps;
        trail.lastUsed = c.lastUsed;
        EXPECT_EQ(trail.target(now, c.candidates), c.answer);
    }
}

TEST(ReturnTrail, LeftDropsOldStepsAndDoneForgetsAnAccount) {
    const TimePoint t0 = fromEpochSeconds(1'800'000'000);
    ReturnTrail trail;
    trail.left("A", t0, true);
    trail.left("B", t0 + std::chrono::seconds(10), false);
    // At 905 s the step of "A" is 905 s old and is dropped, while that of "B" is 895 s old and
    // stays within the 900 s limit.
    trail.left("C", t0 + std::chrono::seconds(905), false);
    ASSERT_EQ(trail.steps.size(), 2u);
    EXPECT_EQ(trail.steps.front().account, "B");
    // By now the earlier steps are 1990 s and 1095 s old, so both go. The clicked "C" would
    // outweigh the later "B" until done() removes it.
    trail.left("C", t0 + std::chrono::seconds(2000), true);
    trail.left("B", t0 + std::chrono::seconds(2001), false);
    trail.done("C");
    ASSERT_EQ(trail.steps.size(), 1u);
    EXPECT_EQ(trail.target(t0 + std::chrono::seconds(2002), {"B", "C"}), ReturnTrail::Answer::one("B"));
}
