/*
 * Exercises the small shared helpers: folder lookup, file writing, JSON access, time and text
 * handling, identifiers and the settings store. Most tests call a helper with literal input and
 * compare the result, while those that touch files work below a temporary home. The identifier and
 * settings tests also run several threads, and one forks, because these helpers hold state that
 * must stay consistent between callers.
 */
#include "core/common/Defaults.h"
#include "core/common/FileIO.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/common/Text.h"
#include "core/common/Time.h"
#include "core/common/Uuid.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace ambervale;
using ambervale::testing::TempHome;

// Each case passes its own environment map, so the variables of the test process play no part. A
// rejected XDG value falls back to the folder below HOME: "rel/c" gives /h/.config, just as an
// unset value does.
TEST(Paths, XdgValuesThatAreEmptyOrRelativeCountAsUnset) {
    struct Case {
        const char* name;
        Environment env;
        const char* config;
        const char* state;
    } cases[] = {
        {"unset", {{"HOME", "/h"}}, "/h/.config", "/h/.local/state"},
        {"absolute", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "/x/c"}, {"XDG_STATE_HOME", "/x/s"}}, "/x/c", "/x/s"},
        {"empty", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", ""}}, "/h/.config", "/h/.local/state"},
        {"relative", {{"HOME", "/h"}, {"XDG_CONFIG_HOME", "rel/c"}}, "/h/.config", "/h/.local/state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Paths p = Paths::fromEnvironment(c.env);
        EXPECT_EQ(p.configHome, c.config);
        EXPECT_EQ(p.stateHome, c.state);
        // Derived from the config folder, so an absolute XDG_CONFIG_HOME of /x/c moves it to
        // /x/c/Veltrane.
        EXPECT_EQ(p.supportDir(), fs::path(c.config) / "Veltrane");
        EXPECT_EQ(p.systemApplications, "/Applications");
        EXPECT_EQ(p.socketsDir, "/tmp/cc-socks");
    }
    // Claude Code's own rule for its sockets folder.
    EXPECT_EQ(Paths::fromEnvironment({{"XDG_RUNTIME_DIR", "/run/user/7"}}).socketsDir, "/run/user/7/cc-socks");
    // Together these checks fix the order of choice: XDG_RUNTIME_DIR, then CLAUDE_CODE_TMPDIR,
    // then TMPDIR, then /tmp, with cc-socks added to the one that wins.
    EXPECT_EQ(Paths::fromEnvironment({{"TMPDIR", "/var/t"}}).socketsDir, "/var/t/cc-socks");
    EXPECT_EQ(Paths::fromEnvironment({{"TMPDIR", "/var/t"}, {"CLAUDE_CODE_TMPDIR", "/var/c"}}).socketsDir,
              "/var/c/cc-socks");
    EXPECT_EQ(Paths::fromEnvironment({{"XDG_RUNTIME_DIR", "/run/user/7"}, {"CLAUDE_CODE_TMPDIR", "/var/c"}}).socketsDir,
              "/run/user/7/cc-socks");
    // A relative runtime folder is passed over like a relative XDG home, so the choice falls
    // through to /tmp.
    EXPECT_EQ(Paths::fromEnvironment({{"XDG_RUNTIME_DIR", "run"}}).socketsDir, "/tmp/cc-socks");
    // Without HOME the home folder comes from the user's entry in the password database.
    EXPECT_EQ(Paths::fromEnvironment({}).home, passwordDatabaseHome());
}

TEST(Paths, Tildify) {
    TempHome home;
    // tildify takes no home argument, so the expected "~" depends on the temporary home being the
    // current one while this test runs.
    const std::string h = home.path().string();
    EXPECT_EQ(tildify(h), "~");
    EXPECT_EQ(tildify(h + "/.claude-work"), "~/.claude-work");
    EXPECT_EQ(tildify(h + "2/x"), h + "2/x") << "compared on a path boundary";
    EXPECT_EQ(tildify("/etc/hosts"), "/etc/hosts");
}

TEST(FileIO, AtomicWriteKeepsModeAndWritesThroughSymlinksOnlyWhenAsked) {
    TempHome home;
    fs::path real = home.write("dotfiles/rc", "old");
    ::chmod(real.c_str(), 0640);
    fs::path link = home.path() / ".rc";
    fs::create_symlink(real, link);

    // The new content must land in dotfiles/rc while .rc stays a link, and the mode set above must
    // survive the replacement of the file.
    ASSERT_TRUE(writeFileAtomic(link, "new", {.followLinks = true}).ok());
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(home.read("dotfiles/rc"), "new");
    struct stat st {};
    ::stat(real.c_str(), &st);
    // The mask keeps the permission bits together with setuid, setgid and sticky, and cuts off the
    // file type that st_mode also carries.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // Followed only to a file of this user inside the home (or the folder given).
    const fs::path outside = ambervale::testing::makeTempDir("av-outside");
    ambervale::testing::spit(outside / "rc", "theirs");
    fs::path away = home.path() / ".away";
    fs::create_symlink(outside / "rc", away);
    auto refused = writeFileAtomic(away, "new", {.followLinks = true});
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message.find("It was left unchanged."), std::string::npos);
    // This is the link that was written through above. Its target lies in the home but not in
    // "elsewhere", so linksWithin narrows the permitted area instead of adding to it.
    EXPECT_FALSE(writeFileAtomic(link, "new", {.followLinks = true, .linksWithin = home.path() / "elsewhere"}).ok());
    EXPECT_EQ(ambervale::testing::slurp(outside / "rc"), "theirs");

    // By default a link is never followed: the link is replaced by the file, its target untouched
    // (as root, /dev/zero stays a device).
    ASSERT_TRUE(writeFileAtomic(away, "ours").ok());
    EXPECT_FALSE(fs::is_symlink(away));
    EXPECT_EQ(home.read(".away"), "ours");
    EXPECT_EQ(ambervale::testing::slurp(outside / "rc"), "theirs");
    fs::create_symlink("/dev/zero", home.path() / ".zero");
    ASSERT_TRUE(writeFileAtomic(home.path() / ".zero", "ours").ok());
    EXPECT_TRUE(fs::is_character_file("/dev/zero"));
    fs::remove_all(outside);

    // This file does not exist yet, so newFileMode decides its permissions. The second write below
    // passes no mode and must still leave 0600, taken from the file it replaces.
    fs::path secret = home.path() / "secret.json";
    ASSERT_TRUE(writeFileAtomic(secret, "{}", {.newFileMode = 0600}).ok());
    ::stat(secret.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // A write that is not flushed to the disk still replaces the file whole and keeps its mode.
    ASSERT_TRUE(writeFileAtomic(secret, "{\"beat\":2}", {.durable = false}).ok());
    EXPECT_EQ(home.read("secret.json"), "{\"beat\":2}");
    ::stat(secret.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // No temporary files are left behind, and a write into a missing folder fails cleanly.
    EXPECT_FALSE(writeFileAtomic(home.path() / "missing" / "f", "x").ok());
    EXPECT_FALSE(writeFileAtomic(home.path() / "missing" / "f", "x", {.durable = false}).ok());
    // The iterator does not descend, so it sees the entries directly in the home, which is where
    // .away, .zero and secret.json were written.
    for (auto& e : fs::directory_iterator(home.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

TEST(Json, StrictMembersAndPlainSlashes) {
    Json j = Json::parse(R"({"b":true,"s":"false","n":0,"i":7,"f":4.7,"big":1e10,"list":["a",1]})");
    // The typed readers do not convert: the string "false" and the number 0 both give nullopt
    // instead of false, so a caller can tell a wrong type from a real boolean.
    EXPECT_EQ(boolMember(j, "b"), true);
    EXPECT_EQ(boolMember(j, "s"), std::nullopt);
    EXPECT_EQ(boolMember(j, "n"), std::nullopt);
    EXPECT_EQ(integralValue(j["i"]), 7);
    EXPECT_EQ(integralValue(j["f"]), std::nullopt);
    // 1e10 is written as a floating-point number but has no fraction, so it counts as integral,
    // unlike 4.7.
    EXPECT_EQ(integralValue(j["big"]), 10000000000LL);
    // The optional bounds refuse a value instead of clamping it: 10000000000 is above INT32_MAX,
    // which is 2147483647.
    EXPECT_EQ(integralValue(j["big"], 1, INT32_MAX), std::nullopt);
    // One element that is not a string voids the whole list; the valid "a" is not returned by
    // itself.
    EXPECT_EQ(stringListMember(j, "list"), std::nullopt);
    EXPECT_EQ(dumpCompact(Json{{"p", "/a/b"}}), R"({"p":"/a/b"})");
    // The plain Json type sorts its members, so "a" comes before "z" whatever the insertion order.
    // The pretty form also ends with a newline.
    EXPECT_EQ(dumpPretty(Json{{"z", 1}, {"a", 2}}), "{\n  \"a\": 2,\n  \"z\": 1\n}\n");
    EXPECT_FALSE(parseJson("{nope").ok());
}

TEST(Time, ISO8601RoundTripsWithAndWithoutFraction) {
    // A fraction of .25 has an exact binary form, so the three printed digits do not depend on
    // rounding.
    auto t = fromEpochSeconds(1766384521.25);
    EXPECT_EQ(formatISO8601(t), "2025-12-22T06:22:01.250Z");
    EXPECT_EQ(formatISO8601(t, false), "2025-12-22T06:22:01Z");
    // Both texts name the same instant: 07:22 at +01:00 is 06:22 UTC, and .25 means the same as
    // .250.
    for (const char* text : {"2025-12-22T06:22:01.250Z", "2025-12-22T07:22:01.25+01:00"}) {
        auto parsed = parseISO8601(text);
        ASSERT_TRUE(parsed) << text;
        EXPECT_NEAR(toEpochSeconds(*parsed), 1766384521.25, 1e-6) << text;
    }
    EXPECT_TRUE(parseISO8601("2025-12-22T06:22:01Z"));
    // The separator must be a T, and the fields are checked for range, so month 13 is refused too.
    EXPECT_FALSE(parseISO8601("2025-12-22 06:22:01"));
    EXPECT_FALSE(parseISO8601("2025-13-22T06:22:01Z"));
}

TEST(Uuid, LowerCaseVersionFour) {
    std::string id = makeUUID();
    // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, whose
    // top two bits are the variant 10.
    EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
        << id;
    EXPECT_NE(id, makeUUID());
}

TEST(Uuid, UniqueAcrossThreadsAndAForkedChild) {
    // Drawn a pool at a time: hundreds in a row, on several threads, all well formed and distinct.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::vector<std::vector<std::string>> made(4);
    {
        // Every thread appends to its own list, so the vectors need no lock. The jthread
        // destructors join at the end of this block, so the lists are complete before they are
        // read below.
        std::vector<std::jthread> threads;
        for (auto& list : made)
            threads.emplace_back([&list] {
                for (int i = 0; i < 300; ++i)
                    list.push_back(makeUUID());
            });
    }
    // One set for all four lists, so a repeat between two threads fails just as one within a
    // thread does: 1200 identifiers must all be new.
    std::set<std::string> seen;
    for (const auto& list : made)
        for (const auto& id : list) {
            EXPECT_TRUE(std::regex_match(id, form)) << id;
            EXPECT_TRUE(seen.insert(id).second) << id;
        }

    // A child does not repeat what its parent draws next from the bytes it already held.
    (void)makeUUID();
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // The child draws once, sends the text through the pipe and leaves by _exit, which skips
        // the exit handlers and stream flushing inherited from the test process.
        const std::string id = makeUUID();
        (void)!::write(fds[1], id.data(), id.size());
        ::_exit(0);
    }
    ::close(fds[1]);
    const std::string mine = makeUUID();
    // An identifier is 32 hex digits and 4 hyphens. No terminator is sent, so the string is built
    // below with an explicit length.
    char theirs[36] = {};
    // The parent has closed its own write end, so a child that ends without writing gives end of
    // file here instead of a read that blocks for good.
    ASSERT_EQ(::read(fds[0], theirs, sizeof theirs), 36);
    ::close(fds[0]);
    ::waitpid(child, nullptr, 0);
    EXPECT_NE(mine, std::string(theirs, sizeof theirs));
}

TEST(Text, GraphemesAndRepair) {
    // The literals are split because a hex escape takes in as many hex digits as follow: "\x81a"
    // would be read as one escape.
    EXPECT_EQ(graphemeCount("e\xCC\x81"
                            "a"),
              2u);                                                                // e + combining acute, a
    // Two emoji joined by U+200D take 11 bytes and three code points but count as one character
    // for the user.
    EXPECT_EQ(graphemeCount("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB"), 1u); // ZWJ sequence
    // The limit counts graphemes, not bytes: two of them are the accented e and the a, four bytes
    // in all.
    EXPECT_EQ(prefixGraphemes("e\xCC\x81"
                              "abc",
                              2),
              "e\xCC\x81"
              "a");
    // The byte FF cannot occur in UTF-8. It is replaced by U+FFFD, three bytes long, and its
    // neighbours are kept.
    EXPECT_EQ(repairUTF8("a\xFF"
                         "b"),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(trimWhitespace(" \t x y\n"), "x y");
    EXPECT_TRUE(equalsIgnoringCase("WORK", "work"));
    // A plain byte comparison would give the opposite order, as 'B' is 0x42 and 'a' is 0x61.
    EXPECT_LT(localizedCaseInsensitiveCompare("alpha", "Beta"), 0);
    // Sort keys order exactly as the comparison does.
    const std::vector<std::string> names{"beta",
                                         "Alpha",
                                         "alpha",
                                         "\xC3\xA9"
                                         "clair",
                                         "Zed",
                                         "",
                                         "a-b",
                                         "A B",
                                         "10"};
    // All 81 ordered pairs are tried, including each name with itself. Just the sign and equality
    // have to agree, since the two methods may return different magnitudes.
    for (const auto& a : names)
        for (const auto& b : names) {
            int byCompare = localizedCaseInsensitiveCompare(a, b);
            int byKey = localizedCaseInsensitiveKey(a).compare(localizedCaseInsensitiveKey(b));
            EXPECT_EQ(byCompare < 0, byKey < 0) << a << " / " << b;
            EXPECT_EQ(byCompare == 0, byKey == 0) << a << " / " << b;
        }
}

TEST(Text, NumbersAreCharactersWithANumericValue) {
    // Beyond decimal digits this takes in a superscript, a fraction, an Arabic-Indic digit and a
    // Roman numeral. Empty text and an invalid byte simply give false.
    for (const char* number : {"7", "²", "½", "٣", "Ⅻ"})
        EXPECT_TRUE(isNumber(number)) << number;
    for (const char* other : {"", "a", "é", "-", " ", "\xFF"})
        EXPECT_FALSE(isNumber(other)) << other;
}

TEST(Defaults, AbsentWrongTypeAndFalseDiffer) {
    TempHome home;
    fs::path file = home.paths().defaultsFile();
    {
        // This first store lives in its own block; the checks below use a second one opened on the
        // same path, so they see what reached the disk.
        Defaults d(file);
        ASSERT_TRUE(d.set("off", false).ok());
        ASSERT_TRUE(d.set("text", "false").ok());
    }
    Defaults d(file);
    EXPECT_TRUE(d.boolean("missing").absent());
    EXPECT_TRUE(d.boolean("text").wrongType());
    EXPECT_TRUE(d.boolean("off").present());
    EXPECT_FALSE(d.boolean("off").value);
    // A value of the wrong type yields the fallback: the text "false" gives true here, not false.
    EXPECT_TRUE(d.boolean("text").valueOr(true));
    struct stat st {};
    ::stat(file.c_str(), &st);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Defaults, UpdatesFromManyThreadsAtOnceAllLand) {
    TempHome home;
    fs::path file = home.paths().defaultsFile();
    Defaults d(file);
    ASSERT_TRUE(d.set("counts", Json{{"kept", 1}}).ok());
    constexpr int writers = 8;
    constexpr int each = 10;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w)
        threads.emplace_back([&d, w] {
            for (int i = 0; i < each; ++i)
                (void)d.update("counts", [&](std::optional<Json> stored) {
                    // The callback receives the stored value and returns its replacement. Anything
                    // that is not an object is replaced by a fresh one, so the insertion below
                    // cannot throw on a wrong type.
                    Json counts = stored && stored->is_object() ? *stored : Json::object();
                    // The key names writer and step, such as "w3-7", so no two updates share one.
                    // If two updates started from the same stored value, the later write would
                    // erase the other's key and the count would fall short.
                    counts["w" + std::to_string(w) + "-" + std::to_string(i)] = i;
                    return counts;
                });
        });
    for (auto& t : threads)
        t.join();
    // 8 writers times 10 updates plus the "kept" member set at the start make 81.
    EXPECT_EQ(d.raw("counts")->size(), std::size_t{writers * each + 1});
    EXPECT_EQ(Defaults(file).raw("counts"), d.raw("counts")); // the last write holds them all

    // For a key that was not set the callback gets nullopt, so the stored result is true.
    ASSERT_TRUE(d.update("fresh", [](std::optional<Json> stored) { return Json(!stored.has_value()); }).ok());
    EXPECT_TRUE(d.boolean("fresh").value);
}
