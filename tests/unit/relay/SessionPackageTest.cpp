// Session packages without child processes: the manifest and project summary, secret names, pieces
// in memory and in files, path rewriting, names on this computer, the scratch folder, and opening
// packages (hostile ones included) with libarchive.

#include "core/relay/SessionPackage.h"
#include "core/common/Json.h"
#include "core/common/Paths.h"
#include "core/relay/RelayError.h"
#include "core/relay/SessionPackageFiles.h"
#include "support/FileMode.h"
#include "support/InChild.h"
#include "support/TarWriter.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace ambervale;
using namespace ambervale::relay;
using ambervale::testing::slurp;
using ambervale::testing::spit;
using ambervale::testing::TarEntry;
using ambervale::testing::tarFile;
using ambervale::testing::tarFolder;
using ambervale::testing::tarHardlink;
using ambervale::testing::tarSymlink;
using ambervale::testing::TempHome;
namespace fs = std::filesystem;
namespace SP = ambervale::relay::SessionPackage;

namespace {

// One well-formed UUID is both the id in sampleManifest() and the name of the history file in
// honest(), so the two agree and the package built from them passes the id check. The tests of
// refusals start from that accepted sample and change or add a piece, which ties a failure to that
// piece.
constexpr const char* sessionId = "0f8fad5b-d9cb-469f-a165-70867728950e";

// The optional fields branch, remoteURL and leftOut are all set, so the round-trip and key-order
// tests see them. format is not named and keeps its default. cwd lies under sourceHome, which the
// destination() test relies on when it swaps one home for another.
SP::Manifest sampleManifest() {
    return SP::Manifest{.cliSessionId = sessionId,
                        .title = "Fix the build",
                        .cwd = "/Users/ann/code/app",
                        .sourceHome = "/Users/ann",
                        .sourceName = "Ann's MacBook Pro",
                        .isGit = true,
                        .branch = "main",
                        .remoteURL = "git@example.com:ann/app.git",
                        .hasProject = true,
                        .hasSecrets = false,
                        .leftOut = std::vector<std::string>{"logs/"}};
}

// Fills a buffer with a repeatable pattern whose short stretches differ by position, so pieces in
// the wrong order or cut at the wrong place show up. Multiplying by 131 alone would repeat after
// 256 bytes; the i / 7 term shifts it, so byte 0 is 0 but byte 256 is 36, and the pattern repeats
// only after 1792 bytes.
std::string bytes(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        out[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return out;
}

} // namespace

TEST(SessionPackageNames, SecretFilesByName) {
    struct Case {
        const char* path;
        bool secret;
    };
    // The near misses matter as much as the hits. keys/server.PEM shows that the folder part and
    // the case of the extension don't hide a match, app.env counts while environment.ts doesn't,
    // and the extension can decide: db-password.txt is secret, password.html is not.
    const Case cases[] = {
        {".env", true},
        {"config/.env.example", true},
        {"prod.local", true},
        {"config.local.json", true},
        {"id_ed25519.pub", true},
        {"db-password.txt", true},
        {"service_account.json", true},
        {"service-account", true},
        {"site.p12", true},
        {"keys/server.PEM", true},
        {".git-credentials", true},
        {"app.env", true},
        {"password.html", false},
        {"secrets.yaml.template", false},
        {"Environment.png", false},
        {"src/main.cpp", false},
        {"README.md", false},
        {"environment.ts", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(SP::isSecret(c.path), c.secret);
    }
}

TEST(SessionPackageNames, NamesForDisplay) {
    EXPECT_EQ(SP::names({"a", "b", "c", "d"}, 4), "a, b, c, d");
    // With six names and a limit of 4, four are listed and 6 - 4 = 2 are counted. The line above
    // is the boundary: exactly four names must come out without a suffix.
    EXPECT_EQ(SP::names({"a", "b", "c", "d", "e", "f"}, 4), "a, b, c, d and 2 more");
    EXPECT_EQ(SP::names({}, 4), "");
    EXPECT_EQ(SP::names({"logs/"}, 4), "logs/");
}

TEST(SessionPackageNames, PeerSlug) {
    // Letters are lowered and spaces become hyphens, while the apostrophe vanishes without leaving
    // a gap. Letters outside ASCII stay, as the next two lines show, so a name written wholly in
    // another script doesn't shrink to nothing.
    EXPECT_EQ(SP::slug("Ann's MacBook Pro"), "anns-macbook-pro");
    EXPECT_EQ(SP::slug("Zoë's Mac (2)"), "zoës-mac-2");
    EXPECT_EQ(SP::slug("東京 Studio"), "東京-studio");
    // Dots, the slash and the semicolon are dropped, the space turns into a hyphen and the hyphen
    // already there stays, which gives the double hyphen: runs are not merged. With no separator
    // or dot left, the result can't climb out of a folder when used as a name.
    EXPECT_EQ(SP::slug("../x;rm -rf"), "xrm--rf");
}

TEST(SessionPackageNames, SessionIdsAreUUIDs) {
    // No single simple check covers these: the third is one digit short, the fourth has the right
    // length but a slash in place of a hyphen, and the last is a whole valid id followed by a
    // slash.
    for (const char* bad : {"../../x", "", "0f8fad5b-d9cb-469f-a165-70867728950",
                            "0f8fad5b/d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-70867728950e/"}) {
        SCOPED_TRACE(bad);
        // Neither folder exists, so pack() has nothing it could read or write here. The id has to
        // be turned down with refusedCode rather than surface later as a file error.
        auto packed = SP::pack({.cliSessionId = bad, .history = "/nonexistent", .into = "/nonexistent"});
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error().code, RelayError::refusedCode);
    }
}

TEST(SessionPackageManifest, WritesKeysInOrderAndLeavesOutAbsentOnes) {
    SP::Manifest m = sampleManifest();
    EXPECT_EQ(SP::Manifest::fromJson(m.encoded()).value(), m);
    auto json = m.json();
    std::vector<std::string> keys;
    for (auto it = json.begin(); it != json.end(); ++it)
        keys.push_back(it.key());
    // The JSON object keeps insertion order, so iterating it gives the order in which json()
    // writes. format stands between hasSecrets and leftOut even though the sample never sets it.
    EXPECT_EQ(keys, (std::vector<std::string>{"cliSessionId", "title", "cwd", "sourceHome", "sourceName", "isGit",
                                              "branch", "remoteURL", "hasProject", "hasSecrets", "format", "leftOut"}));
    // An unset optional must leave its key out altogether, not write null, and reading the text
    // back must give an unset optional again for the equality below to hold.
    m.branch.reset();
    m.remoteURL.reset();
    m.leftOut.reset();
    json = m.json();
    EXPECT_FALSE(json.contains("branch"));
    EXPECT_FALSE(json.contains("remoteURL"));
    EXPECT_FALSE(json.contains("leftOut"));
    EXPECT_EQ(SP::Manifest::fromJson(m.encoded()).value(), m);
    EXPECT_NE(m.encoded().find("\n  \"title\": \"Fix the build\",\n"), std::string::npos); // pretty-printed
}

TEST(SessionPackageManifest, RefusesMissingKeysAndWrongTypes) {
    const std::string good = sampleManifest().encoded();
    // These nine keys are required. branch, remoteURL and leftOut are not in the list because a
    // manifest may lack them. The error has to name the missing key, which the search in its
    // message checks.
    for (const char* key :
         {"cliSessionId", "title", "cwd", "sourceHome", "sourceName", "isGit", "hasProject", "hasSecrets", "format"}) {
        SCOPED_TRACE(key);
        // The good text is parsed afresh on each turn, so exactly one key is missing at a time and
        // the error can't be about an earlier one.
        auto o = parseOrderedJson(good).value();
        o.erase(key);
        auto read = SP::Manifest::fromJson(dumpCompact(o));
        ASSERT_FALSE(read);
        EXPECT_NE(read.error().message.find(key), std::string::npos) << read.error().message;
    }
    struct Case {
        const char* key;
        OrderedJson value;
    };
    // Types are checked strictly: the text "true" is no boolean and 1.5 is no whole format number.
    // Optional keys are checked too once present, down to the elements of leftOut, and null does
    // not pass for a title.
    const Case wrong[] = {
        {"isGit", "true"}, {"format", 1.5}, {"branch", 3}, {"leftOut", OrderedJson::array({1})}, {"title", nullptr}};
    for (const auto& c : wrong) {
        SCOPED_TRACE(c.key);
        auto o = parseOrderedJson(good).value();
        o[c.key] = c.value;
        EXPECT_FALSE(SP::Manifest::fromJson(dumpCompact(o)));
    }
    // The first text is valid JSON but no object, the second doesn't parse at all. Both have to
    // come back as an error in the result instead of an exception.
    EXPECT_FALSE(SP::Manifest::fromJson("[1]"));
    EXPECT_FALSE(SP::Manifest::fromJson("{not json"));
    auto other = parseOrderedJson(good).value();
    other["format"] = 7; // a newer format still reads
    // A key the reader doesn't know must be ignored, or packages carrying extra fields would be
    // refused along with broken ones.
    other["future"] = true;
    EXPECT_EQ(SP::Manifest::fromJson(dumpCompact(other))->format, 7);
}

TEST(SessionPackageManifest, ProjectInfoTravelsWhole) {
    SP::ProjectInfo git{.isGit = true,
                        .branch = "main",
                        .changedFiles = 3,
                        .secretFiles = {".env.local"},
                        .leftOut = std::vector<std::string>{"logs/", "vendor/lib/"}};
    EXPECT_EQ(SP::ProjectInfo::fromJson(git.json()).value(), git);
    // A set but empty list is a different value from no list. It is written as an empty array, and
    // the round trip below holds only if the reader doesn't fold it into an absent one.
    SP::ProjectInfo plain{.leftOut = std::vector<std::string>{}};
    EXPECT_TRUE(plain.json().contains("leftOut")); // present and empty for a plain folder
    EXPECT_FALSE(plain.json().contains("branch"));
    EXPECT_EQ(SP::ProjectInfo::fromJson(plain.json()).value(), plain);
    auto broken = git.json();
    // secretFiles is required even when there is nothing in it: the plain project above leaves it
    // empty and still reads back, so its key is written in that case too.
    broken.erase("secretFiles");
    EXPECT_FALSE(SP::ProjectInfo::fromJson(broken));
}

TEST(SessionPackagePieces, MemoryAndFileFormsAgree) {
    TempHome home;
    // The sizes sit on the edges of the splitting: nothing at all, exactly one full piece, one
    // byte more so that a second piece holds a single byte, and 10 MB, whose last piece is pinned
    // after the loop.
    for (std::size_t size : {std::size_t{0}, SP::pieceSize, SP::pieceSize + 1, std::size_t{10} << 20}) {
        SCOPED_TRACE(size);
        const std::string data = bytes(size);
        const auto inMemory = SP::pieces(data);
        EXPECT_EQ(inMemory.size(), SP::pieceCount(size));
        const fs::path file = home.path() / ("archive-" + std::to_string(size));
        spit(file, data);
        auto reader = SP::PieceReader::open(file);
        ASSERT_TRUE(reader) << reader.error().message;
        ASSERT_EQ(reader->count(), inMemory.size());
        EXPECT_EQ(reader->size(), size);

        // Each size needs its own file name because all rounds share one home and
        // PieceWriter::create() refuses a name that exists.
        const fs::path joined = home.path() / ("joined-" + std::to_string(size));
        auto writer = SP::PieceWriter::create(joined);
        ASSERT_TRUE(writer) << writer.error().message;
        // One buffer serves every read, so read() must replace its contents and size. If it
        // appended or left old bytes behind, the shorter last piece would not match the one in
        // memory.
        std::string piece;
        for (std::uint64_t i = 0; i < reader->count(); ++i) {
            ASSERT_TRUE(reader->read(i, piece));
            EXPECT_EQ(piece, inMemory[i]) << "piece " << i;
            // Every piece but the last is full, and the last holds the remainder. For pieceSize +
            // 1 bytes, piece 0 is full since 0 + 1 < 2, and piece 1 has size - 1 * pieceSize = 1
            // byte.
            EXPECT_EQ(piece.size(), i + 1 < inMemory.size() ? SP::pieceSize : size - i * SP::pieceSize);
            ASSERT_TRUE(writer->append(piece));
        }
        // Valid indexes end at count() - 1. One past the end has to fail, not return an empty
        // piece that a caller could take for data.
        EXPECT_FALSE(reader->read(reader->count(), piece));
        // The joined file is looked at only after finish() has succeeded. Until then the test
        // makes no claim about what is on disk.
        ASSERT_TRUE(writer->finish());
        EXPECT_EQ(slurp(joined), data);
        EXPECT_EQ(ambervale::testing::fileMode(joined), 0600u);
    }
    // This pins the remainder for 10 MB at 2 MB, so a change of pieceSize that splits such an
    // archive differently shows here and not only through formulas that follow the constant.
    EXPECT_EQ(SP::pieces(bytes(10 << 20)).back().size(), std::size_t{2} << 20);
}

TEST(SessionPackagePieces, MovedReadersAndWritersKeepTheirFileAndCloseWhatTheyReplace) {
    TempHome home;
    // One byte past a full piece makes piece 1 exist with a single byte, while the five bytes of
    // other-archive could never supply a piece 1. Reading it therefore proves which file the
    // reader holds.
    const std::string data = bytes(SP::pieceSize + 1);
    const fs::path archive = home.path() / "archive";
    spit(archive, data);
    spit(home.path() / "other-archive", "other");
    auto opened = SP::PieceReader::open(archive);
    auto otherReader = SP::PieceReader::open(home.path() / "other-archive");
    ASSERT_TRUE(opened && otherReader);
    // The target of the later move assignment already has a file open, so the assignment has to
    // give up that file as well as take over the new one.
    std::optional<SP::PieceReader> reader(std::move(*otherReader));
    {
        // The inner block makes the moved-from reader die before the target is used. Were it still
        // to hold the descriptor, its destructor would close the file and the read after the block
        // would fail.
        SP::PieceReader moved(std::move(*opened));
        *reader = std::move(moved);
    }
    std::string piece;
    ASSERT_TRUE(reader->read(1, piece)) << "a moved-from reader must not close the file it handed on";
    EXPECT_EQ(piece, data.substr(SP::pieceSize));

    const fs::path joined = home.path() / "joined", other = home.path() / "other";
    auto created = SP::PieceWriter::create(joined);
    auto otherWriter = SP::PieceWriter::create(other);
    ASSERT_TRUE(created && otherWriter);
    std::optional<SP::PieceWriter> writer(std::move(*otherWriter));
    {
        SP::PieceWriter moved(std::move(*created));
        // A moved-from writer must refuse to append. If it still held the descriptor, this byte
        // would land in the joined file ahead of the data and break the comparison at the end.
        EXPECT_FALSE(created->append("x"));
        *writer = std::move(moved);
    }
    ASSERT_TRUE(writer->append(data));
    ASSERT_TRUE(writer->finish()) << "a moved-from writer must not close the file it handed on";
    EXPECT_EQ(slurp(joined), data);
    // The replaced writer had created its file but was given no data, so it stays empty. Content
    // here would mean that the assignment kept the old descriptor.
    EXPECT_EQ(slurp(other), "");
}

TEST(SessionPackagePieces, WriterNeverTakesAnExistingFileOrLink) {
    TempHome home;
    const fs::path elsewhere = home.write("elsewhere", "keep");
    fs::create_symlink(elsewhere, home.path() / "link");
    // The link points at a file with content, so opening through it would truncate or overwrite
    // that file. The name itself being taken is enough for a refusal, and the text is checked
    // afterwards.
    EXPECT_FALSE(SP::PieceWriter::create(home.path() / "link"));
    EXPECT_FALSE(SP::PieceWriter::create(elsewhere));
    EXPECT_EQ(slurp(elsewhere), "keep");
    // Opening a folder for reading can succeed at the system level, so the reader has to turn it
    // down itself rather than fail at the first read.
    EXPECT_FALSE(SP::PieceReader::open(home.path()));
}

TEST(SessionPackagePaths, RewritesOnlyRealPrefixes) {
    struct Case {
        const char* name;
        std::string text, from, to, fromHome, toHome, expected;
    };
    // The two prefixes follow different rules. The working folder matches without a boundary, so
    // app2 becomes /p2, while the home needs a slash after it, so /Users/annex stays. A working
    // folder of / or an empty home would match nearly every path and is ignored. Text already
    // replaced is not scanned again: a second pass for the home would turn /h/ann/bob/app into
    // /h/ann/bob/bob/app.
    const Case cases[] = {
        {"plain and escaped",
         R"({"cwd":"/Users/ann/code/app","p":"\/Users\/ann\/code\/app\/x","h":"/Users/ann/.zshrc"})",
         "/Users/ann/code/app", "/home/bob/src/app", "/Users/ann", "/home/bob",
         R"({"cwd":"/home/bob/src/app","p":"\/home\/bob\/src\/app\/x","h":"/home/bob/.zshrc"})"},
        {"a longer name with the same start", "/Users/ann/code/app2", "/Users/ann/code/app", "/p", "/Users/ann",
         "/home/bob", "/p2"},
        {"home without its slash stays", "/Users/annex", "/nowhere", "/nowhere", "/Users/ann", "/home/bob",
         "/Users/annex"},
        {"working folder /", "a/b /x/y", "/", "/home/bob/app", "/Users/ann", "/home/bob", "a/b /x/y"},
        {"empty source home", "/a/b", "/nowhere", "/else", "", "/home/bob", "/a/b"},
        {"a home under the other home is rewritten once", "/h/ann/app /h/ann/.zshrc", "/h/ann/app", "/h/ann/bob/app",
         "/h/ann", "/h/ann/bob", "/h/ann/bob/app /h/ann/bob/.zshrc"},
        {"nothing to change", "/Users/ann/x", "/Users/ann/x", "/Users/ann/x", "/Users/ann", "/Users/ann",
         "/Users/ann/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SP::rewritePaths(c.text, c.from, c.to, c.fromHome, c.toHome), c.expected);
    }
}

TEST(SessionPackagePaths, ProjectFolderNamesAndDestinations) {
    EXPECT_EQ(SP::encodeProjectFolder("/Users/ann/my.app"), "-Users-ann-my-app");
    // Anything but ASCII letters and digits becomes one hyphen per character, not per byte: the
    // slash and the ü give two hyphens, though ü takes two bytes in UTF-8. Hyphens are not merged.
    EXPECT_EQ(SP::encodeProjectFolder("/Users/ann/Projects/über_app"), "-Users-ann-Projects--ber-app");
    EXPECT_EQ(SP::encodeProjectFolder("/home/a b/x-1"), "-home-a-b-x-1");

    SP::Manifest m = sampleManifest();
    struct Case {
        const char* cwd;
        const char* expected;
    };
    // The source home stays /Users/ann throughout. Only a folder really under it moves to the new
    // home: /opt/app is elsewhere, and /Users/anna/x merely shares the first letters, so both come
    // back unchanged.
    for (const auto& c : {Case{"/Users/ann/code/app", "/Users/bob/code/app"}, Case{"/opt/app", "/opt/app"},
                          Case{"/Users/anna/x", "/Users/anna/x"}}) {
        SCOPED_TRACE(c.cwd);
        m.cwd = c.cwd;
        EXPECT_EQ(SP::destination(m, "/Users/bob"), c.expected);
    }
}

TEST(SessionPackagePaths, UniquePathSkipsWhatExists) {
    TempHome home;
    const std::string base = (home.path() / "app").string();
    EXPECT_EQ(SP::uniquePath(base), base);
    fs::create_directory(base);
    fs::create_symlink("/nonexistent", base + "-2"); // a dangling link is in the way too
    // Numbering starts at 2, so with app and app-2 taken the next name is app-3. A check that
    // follows links would report app-2 as free, because its target doesn't exist.
    EXPECT_EQ(SP::uniquePath(base), base + "-3");
}

// --- The scratch folder ---

TEST(SessionPackageScratch, TransfersFolderIsPrivateAndOurOwn) {
    {
        // This home ends with the block, before the loop below makes a new one for each case, so
        // the folder accepted here can't be the one the cases find occupied.
        TempHome home;
        auto folder = SP::transfersFolder();
        ASSERT_TRUE(folder) << folder.error().message;
        EXPECT_EQ(*folder, home.paths().tempDir / "Veltrane-transfers");
        EXPECT_EQ(ambervale::testing::fileMode(*folder), 0700u);
        // A second call finds the folder made by the first and must accept it as its own.
        // Otherwise each call would fall back to a new name.
        EXPECT_EQ(SP::transfersFolder().value(), *folder);
    }
    struct Case {
        const char* name;
        void (*prepare)(const fs::path& shared, const fs::path& home);
    };
    // Each case occupies the shared name in a way that makes it unfit for private files. The
    // lambdas capture nothing, which lets them convert to the plain function pointer in Case.
    const Case taken[] = {
        {"a link",
         [](const fs::path& shared, const fs::path& home) {
             fs::create_directory(home / "theirs");
             fs::create_symlink(home / "theirs", shared);
         }},
        {"open to everyone",
         [](const fs::path& shared, const fs::path&) {
             // The mode is set in a second step because the umask trims what create_directory()
             // asks for, and the case needs the folder to be writable by everyone.
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 0777);
         }},
        {"a file", [](const fs::path& shared, const fs::path&) { spit(shared, ""); }},
        {"another user's",
         [](const fs::path& shared, const fs::path&) {
             fs::create_directory(shared);
             ::chmod(shared.c_str(), 0700);
             if (::geteuid() == 0)
                 (void)::chown(shared.c_str(), 65534, 65534);
         }},
    };
    for (const auto& c : taken) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's" && ::geteuid() != 0)
            continue; // only root can give a folder away
        TempHome home;
        const fs::path shared = home.paths().tempDir / "Veltrane-transfers";
        c.prepare(shared, home.path());
        auto folder = SP::transfersFolder();
        ASSERT_TRUE(folder) << folder.error().message;
        // An occupied name is no error. The call falls back to a suffixed folder beside it, in the
        // same temp directory and again with mode 0700, and leaves the one it found alone.
        EXPECT_NE(*folder, shared);
        EXPECT_EQ(folder->parent_path(), home.paths().tempDir);
        EXPECT_TRUE(folder->filename().string().starts_with("Veltrane-transfers-"));
        EXPECT_EQ(ambervale::testing::fileMode(*folder), 0700u);
    }
}

// --- Opening packages ---

struct OpenPackageTest : ::testing::Test {
    // home comes first because members are initialised in order of declaration and the paths below
    // are built from it.
    TempHome home;
    fs::path scratch = home.path() / "transfers";
    fs::path archive = home.path() / "in.tar.gz";
    fs::path outside = home.path() / "outside";

    // Only the outside folder is made beforehand. scratch is left for readManifest() to create.
    void SetUp() override { fs::create_directories(outside); }

    // The order is part of the contract: the manifest is entry 1, and the test of bad packages
    // replaces or erases it by that index.
    std::vector<TarEntry> honest(const SP::Manifest& m = sampleManifest()) const {
        return {tarFolder("./"), tarFile("./manifest.json", m.encoded()), tarFolder("./history/"),
                tarFile(std::string("./history/") + sessionId + ".jsonl", "{}\n"), tarFolder("./project/")};
    }
    // A refusal may come before scratch is ever created or after it was filled and cleared, so a
    // missing folder counts as empty.
    bool scratchIsEmpty() const { return !fs::exists(scratch) || fs::is_empty(scratch); }
    bool outsideIsEmpty() const { return fs::is_empty(outside); }
};

TEST_F(OpenPackageTest, ReadsTheManifestOfAnHonestPackage) {
    ambervale::testing::writeTar(archive, honest(), true);
    auto opened = SP::readManifest(archive, scratch);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(opened->manifest, sampleManifest());
    // On success the extracted folder stays for the caller, under a fresh name inside scratch and
    // open to its owner alone. The refusal tests check the opposite, that nothing stays.
    EXPECT_EQ(opened->folder.parent_path(), scratch);
    EXPECT_TRUE(opened->folder.filename().string().starts_with("unpack-"));
    EXPECT_EQ(ambervale::testing::fileMode(opened->folder), 0700u);
    EXPECT_EQ(slurp(opened->folder / "history" / (std::string(sessionId) + ".jsonl")), "{}\n");
}

TEST_F(OpenPackageTest, RefusesHostileEntriesAndLeavesNothing) {
    const std::string out = outside.string();
    struct Case {
        const char* name;
        std::vector<TarEntry> extra;
        const char* named; // the name the refusal quotes
    };
    // The quoted name is that of the entry, so the hard link is reported as h and not by its
    // target. The absolute case looks only for the tail, since the start of the path differs from
    // run to run.
    const Case cases[] = {
        {"dot-dot", {tarFile("../x", "pwn")}, "../x"},
        {"absolute", {tarFile(out + "/x", "pwn")}, "/x"},
        {"dot-dot inside", {tarFile("a/../../x", "pwn")}, "a/../../x"},
        {"hard link out", {tarHardlink("h", "../outside/x")}, "h"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = honest();
        // The bad entry goes last, after ordinary ones, so a refusal also has to clear away what
        // those had already put into the scratch folder.
        entries.insert(entries.end(), c.extra.begin(), c.extra.end());
        ambervale::testing::writeTar(archive, entries, true);
        auto opened = SP::readManifest(archive, scratch);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, RelayError::refusedCode);
        EXPECT_TRUE(opened.error().message.starts_with("The package holds an unsafe path: ")) << opened.error().message;
        EXPECT_NE(opened.error().message.find(c.named), std::string::npos) << opened.error().message;
        EXPECT_TRUE(outsideIsEmpty());
        // One step up from the unpack folder is scratch, two steps up is the home, and the
        // absolute name points to outside. Together the three checks cover each place where these
        // entries could have landed.
        EXPECT_FALSE(fs::exists(home.path() / "x"));
        EXPECT_TRUE(scratchIsEmpty());
    }
}

TEST_F(OpenPackageTest, LinksInThePackageAreNotMadeSoNothingGoesThroughThem) {
    auto entries = honest();
    entries.push_back(tarSymlink("./evil", outside.string()));
    // The link itself is skipped, so evil doesn't exist when this file arrives and is made as a
    // real folder inside the package. extractArchive() in the tests below does make links, and
    // there the same pair is refused.
    entries.push_back(tarFile("./evil/pwn", "pwn"));
    ambervale::testing::writeTar(archive, entries, true);
    auto opened = SP::readManifest(archive, scratch);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_TRUE(outsideIsEmpty());
    EXPECT_EQ(slurp(opened->folder / "evil" / "pwn"), "pwn");
}

TEST_F(OpenPackageTest, SkipsWhatIsNoFileOrFolderAndDropsSetIdBits) {
    auto entries = honest();
    entries.push_back({.name = "./fifo", .kind = TarEntry::Kind::fifo});
    entries.push_back(tarSymlink("./history/link", "/etc/passwd"));
    entries.push_back(tarFile("./history/tool", "#!/bin/sh\n", 06755));
    entries.push_back(tarFile("./history/locked", "x", 0000));
    // The hard link has to follow the file it names, because an archive is unpacked in order and
    // the target must already be there.
    entries.push_back(tarHardlink("./history/again", "./history/tool"));
    ambervale::testing::writeTar(archive, entries, true);
    auto opened = SP::readManifest(archive, scratch);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_FALSE(fs::exists(fs::symlink_status(opened->folder / "fifo")));
    // symlink_status() looks at the link itself. A plain exists() would follow it and report on
    // the target, which says nothing about whether a link was made.
    EXPECT_FALSE(fs::exists(fs::symlink_status(opened->folder / "history" / "link")));
    // Of 06755 only the permission part 0755 survives. The file stored with mode 0000 gains read
    // and write for its owner and ends at 0600.
    EXPECT_EQ(ambervale::testing::fileMode(opened->folder / "history" / "tool"), 0755u);
    EXPECT_EQ(ambervale::testing::fileMode(opened->folder / "history" / "locked"), 0600u); // removable
    EXPECT_EQ(slurp(opened->folder / "history" / "again"), "#!/bin/sh\n");
}

TEST_F(OpenPackageTest, ABadPackageLeavesNoExtractedFolder) {
    // Builds an honest package with just the manifest text swapped, so whatever goes wrong comes
    // from that text.
    auto withManifest = [&](std::string text) {
        auto entries = honest();
        entries[1] = tarFile("./manifest.json", std::move(text));
        return entries;
    };
    SP::Manifest traversal = sampleManifest();
    // The two ids separate the rule from its most obvious use: the first would climb out of a
    // folder, the second is harmless as a path but still refused, because only the form of a UUID
    // is accepted.
    traversal.cliSessionId = "../../x";
    SP::Manifest notUUID = sampleManifest();
    notUUID.cliSessionId = "session-1";
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        const char* expect;
    };
    auto noManifest = honest();
    noManifest.erase(noManifest.begin() + 1);
    const Case cases[] = {
        {"no manifest", noManifest, "The package holds no manifest."},
        {"bad JSON", withManifest("{\"cliSessionId\":"), "The package's manifest couldn't be read"},
        {"missing key", withManifest("{}"), "\"cliSessionId\""},
        {"session id with ..", withManifest(traversal.encoded()), "The package holds an unsafe session id: ../../x"},
        {"session id no UUID", withManifest(notUUID.encoded()), "The package holds an unsafe session id: session-1"},
        {"secrets beside a bad manifest", withManifest("nope"), "The package's manifest couldn't be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto entries = c.entries;
        // Every case also carries a secrets file, so the check for an empty scratch folder covers
        // it: a bad manifest must not leave secrets behind on disk.
        entries.push_back(tarFile("./secrets.tar", "secret bytes"));
        ambervale::testing::writeTar(archive, entries, true);
        auto opened = SP::readManifest(archive, scratch);
        ASSERT_FALSE(opened);
        EXPECT_NE(opened.error().message.find(c.expect), std::string::npos) << opened.error().message;
        EXPECT_TRUE(scratchIsEmpty());
    }
    // Here libarchive itself can't make sense of the file. Only the start of the message is
    // compared, as the rest is detail about the failure.
    spit(archive, "no archive at all");
    auto opened = SP::readManifest(archive, scratch);
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().message.starts_with("Couldn't open the package: ")) << opened.error().message;
    EXPECT_TRUE(scratchIsEmpty());
}

// --- Extracting the archives inside a package, in both forms: from inside the destination, and with
// names made absolute under it (where the system refuses a thread its own current folder) ---

struct ExtractTest : ::testing::TestWithParam<bool> {
    TempHome home;
    fs::path into = home.path() / "project";
    fs::path outside = home.path() / "outside";
    fs::path archive = home.path() / "inner.tar";

    void SetUp() override {
        fs::create_directories(into);
        fs::create_directories(outside);
    }
    // Writes the entries to inner.tar, replacing the one before, and unpacks them in the form
    // under test. prefixNames is overwritten with the parameter, so a value set by the caller has
    // no effect, and a test that calls extractArchive() directly has to pass it itself.
    ambervale::Result<void> extract(const std::vector<TarEntry>& entries, SP::ExtractRules rules = {}) {
        ambervale::testing::writeTar(archive, entries);
        rules.prefixNames = GetParam();
        return SP::extractArchive(archive, into, rules);
    }
};

// Each TEST_P runs twice, with false and with true. The generator gives the two runs readable
// names in place of bare indexes.
INSTANTIATE_TEST_SUITE_P(BothForms, ExtractTest, ::testing::Bool(),
                         [](const auto& form) { return form.param ? "PrefixedNames" : "InsideTheFolder"; });

TEST_P(ExtractTest, RefusesEveryWayOut) {
    // This link is on disk before anything is unpacked, so a check that only remembered links made
    // from the archive would miss it.
    fs::create_symlink(outside, into / "existing-link");
    const std::string out = outside.string();
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        const char* refused;
    };
    // In the deeper case the link is d/e, not the direct parent of the file, so each folder along
    // the path has to be checked and not just the last. The git cases show that the folder is
    // refused at the top and further down, whatever its case.
    const Case cases[] = {
        {"dot-dot", {tarFile("../x", "pwn")}, "../x"},
        {"absolute", {tarFile(out + "/x", "pwn")}, "x"},
        {"dot-dot in the middle", {tarFile("a/../../x", "pwn")}, "a/../../x"},
        {"a link it made", {tarSymlink("evil", out), tarFile("evil/pwn", "pwn")}, "evil/pwn"},
        {"a link already there", {tarFile("existing-link/pwn", "pwn")}, "existing-link/pwn"},
        {"a link deeper down", {tarFolder("d"), tarSymlink("d/e", out), tarFile("d/e/f/pwn", "pwn")}, "d/e/f/pwn"},
        {"a hard link out", {tarHardlink("h", "../outside/x")}, "h"},
        {"a hard link through a link", {tarHardlink("h", "existing-link/x")}, "h"},
        {"the git folder", {tarFile(".git/hooks/post-checkout", "#!/bin/sh\n", 0755)}, ".git/hooks/post-checkout"},
        {"a git folder deeper down", {tarFile("vendor/lib/.GIT/config", "x")}, "vendor/lib/.GIT/config"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto done = extract(c.entries, {.keepExisting = true});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, RelayError::refusedCode);
        EXPECT_TRUE(done.error().message.starts_with("The package holds an unsafe path: "));
        EXPECT_NE(done.error().message.find(c.refused), std::string::npos) << done.error().message;
        EXPECT_TRUE(fs::is_empty(outside));
        // The destination is the project folder, so ../x would land right here in the home, next
        // to it.
        EXPECT_FALSE(fs::exists(home.path() / "x"));
    }
}

TEST_P(ExtractTest, KeepsWhatExistsAndMakesOnlyFilesFoldersAndLinks) {
    spit(into / "kept.txt", "the user's");
    // The link dangles, and an entry in the archive has the same name. Writing through it would
    // create the target outside, so the test checks later that the target is still missing.
    fs::create_symlink(outside / "target", into / "link-kept");
    auto done = extract({tarFile("kept.txt", "theirs"),
                         tarFile("link-kept", "theirs"),
                         tarFile("new/run.sh", "#!/bin/sh\n", 04755),
                         tarSymlink("new/latest", "run.sh"),
                         tarHardlink("new/again", "new/run.sh"),
                         {.name = "new/fifo", .kind = TarEntry::Kind::fifo}},
                        {.keepExisting = true});
    // Names already taken are passed over in silence, and so is the fifo. Neither turns the
    // extraction into a failure.
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(slurp(into / "kept.txt"), "the user's");
    EXPECT_TRUE(fs::is_symlink(into / "link-kept"));
    EXPECT_FALSE(fs::exists(outside / "target"));
    EXPECT_EQ(ambervale::testing::fileMode(into / "new" / "run.sh"), 0755u); // no set-id bit
    EXPECT_EQ(fs::read_symlink(into / "new" / "latest"), "run.sh");
    // Two names for the file, run.sh and again, prove that the entry became a real hard link
    // rather than a copy.
    EXPECT_EQ(fs::hard_link_count(into / "new" / "run.sh"), 2u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(into / "new" / "fifo")));
}

TEST_P(ExtractTest, SecretsAreOwnerOnly) {
    // Both entries ask for more than owner access, 0644 and 0664. ownerOnly has to win over the
    // archive's modes, also for the file in a subfolder.
    auto done = extract({tarFile(".env.local", "SECRET=1\n", 0644), tarFile("config/db-password.txt", "pw", 0664)},
                        {.keepExisting = true, .ownerOnly = true});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(ambervale::testing::fileMode(into / ".env.local"), 0600u);
    EXPECT_EQ(ambervale::testing::fileMode(into / "config" / "db-password.txt"), 0600u);
}

TEST_P(ExtractTest, HardLinksNameOnlyFilesThisExtractionMadeAndCarryNoData) {
    // A pax hard link may carry data; libarchive would truncate its target and write the data there.
    spit(into / ".env", "TOKEN=mine\n");
    fs::create_directories(into / "src");
    spit(into / "src" / "main.c", "int main(void) { return 0; }\n");
    // If the link's data were written through to its target, the readable text there would turn
    // into zeros, which the comparisons below would catch.
    const std::string zeros(65'536, '\0');
    // The last target spells the first one differently, so comparing names as plain text is not
    // enough to tell whose file it is.
    for (const char* target : {".env", "src/main.c", "./.env"}) {
        SCOPED_TRACE(target);
        // new.txt is placed before the refused link, so the failing extraction has already made
        // something that it must undo, while the user's own files have to stay.
        auto done =
            extract({tarFile("new.txt", "placed first"), tarHardlink("copy", target, zeros)}, {.keepExisting = true});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, RelayError::refusedCode);
        EXPECT_EQ(done.error().message, "The package holds an unsafe path: copy");
        EXPECT_EQ(slurp(into / ".env"), "TOKEN=mine\n");
        EXPECT_EQ(slurp(into / "src" / "main.c"), "int main(void) { return 0; }\n");
        EXPECT_FALSE(fs::exists(fs::symlink_status(into / "copy")));
        EXPECT_FALSE(fs::exists(into / "new.txt")) << "what the failed extraction made is taken away";
    }
    // To a file of its own, the link is made, and its data never lands anywhere.
    auto done =
        extract({tarFile("run.sh", "#!/bin/sh\n"), tarHardlink("again", "run.sh", zeros)}, {.keepExisting = true});
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_EQ(slurp(into / "again"), "#!/bin/sh\n");
    EXPECT_EQ(slurp(into / "run.sh"), "#!/bin/sh\n");
}

TEST_P(ExtractTest, GitFoldersAreRefusedInEveryArchiveAndNamesAreShownEscaped) {
    for (const char* name : {".git/config", "sub/.Git/hooks/pre-commit", "a/b/.git"}) {
        SCOPED_TRACE(name);
        // No rules are passed, so the refusal of git folders can't depend on an option that a
        // caller might leave out.
        auto done = extract({tarFile(name, "[core]\n\tfsmonitor = touch pwned\n")});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, std::string("The package holds an unsafe path: ") + name);
        // For the nested names this also means that the parent folders, such as sub or a/b, are
        // not left behind.
        EXPECT_TRUE(fs::is_empty(into));
    }
    // The name holds an escape byte, a newline and a delete byte. Each comes out as \x and two
    // capital hex digits while [2J stays as it is, so the message can't move a terminal's cursor
    // or break a line.
    auto done = extract({tarFile("a\x1b[2J\n\x7f/../../x", "pwn")});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, "The package holds an unsafe path: a\\x1B[2J\\x0A\\x7F/../../x");
}

TEST_P(ExtractTest, StaysWithinItsBudget) {
    // The limits are small enough to reach with tiny archives, and a reserve of 0 keeps the free
    // disk space from deciding the outcome.
    const SP::Budget small{.bytes = 1 << 20, .entries = 10, .longestLine = 1 << 20, .reserve = 0};
    struct Case {
        const char* name;
        std::vector<TarEntry> entries;
        const char* refused;
    };
    std::vector<TarEntry> many;
    // Eleven files are one over the limit of 10. They are empty, so the byte limit can't be what
    // stops them.
    for (int i = 0; i < 11; ++i)
        many.push_back(tarFile("f" + std::to_string(i), ""));
    // Each file of 600,000 bytes fits into 1,048,576 alone, but together they make 1,200,000, so
    // the limit has to hold for the running total and not per file.
    const Case cases[] = {
        {"bytes",
         {tarFile("a", std::string(600'000, 'a')), tarFile("b", std::string(600'000, 'b'))},
         "The package unpacks to more than 1 MB, more than this Mac takes from one package."},
        {"entries", many, "The package holds more than 10 files, more than this Mac takes from one package."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The use is counted in this object, to which the rules hold a pointer. It must outlive
        // the call, and each case needs a new one to start from zero.
        SP::BudgetUse use{.budget = small};
        auto done = extract(c.entries, {.keepExisting = true, .budget = &use});
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().code, RelayError::refusedCode);
        EXPECT_EQ(done.error().message, c.refused);
        EXPECT_TRUE(fs::is_empty(into));
    }
    // A header alone can ask for a huge file: it is refused before a byte is written.
    ambervale::testing::writeTarHeaderOnly(archive, "big.bin", 954ull << 20);
    // extract() would overwrite the archive just written, so the function is called directly and
    // prefixNames is passed by hand.
    auto done = SP::extractArchive(archive, into, {.keepExisting = true, .prefixNames = GetParam()});
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, RelayError::refusedCode);
    EXPECT_FALSE(fs::exists(into / "big.bin"));
    // One that needs more than the disk has free fails as a write would.
    SP::BudgetUse roomy{.budget = {.bytes = 1ull << 62, .entries = 10, .longestLine = 1, .reserve = 1ull << 61}};
    auto full = extract({tarFile("a", "a")}, {.budget = &roomy});
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().code, SP::writeFailedCode);
    EXPECT_FALSE(fs::exists(into / "a"));
}

TEST_P(ExtractTest, AWriteThatFailsFailsTheExtractionAndLeavesNothingOfIt) {
    // A file size limit makes the writes fail as a full disk would (libarchive reports it as a warning).
    spit(into / "kept.txt", "the user's");
    // The archive is written before the child starts, because at 3 MB it would itself run into the
    // limit set there.
    ambervale::testing::writeTar(archive, {tarFile("first.txt", "small"), tarFolder("deep/"),
                                           tarFile("deep/transcript.jsonl", std::string(3 << 20, 'x'))});
    const bool prefix = GetParam();
    // The limit applies to a whole process, and a lowered hard limit can't be raised again without
    // privilege, so it is set in a child. SIGXFSZ is ignored there since its default action would
    // end the child before the write could return an error.
    auto outcome = ambervale::testing::inChild([&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // At 1 MB the first file fits and is finished, while the transcript of 3 MB fails partway.
        // That leaves both a complete and a partial file to take away.
        rlimit limit{1 << 20, 1 << 20};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto done = SP::extractArchive(archive, into, {.keepExisting = true, .prefixNames = prefix});
        // The result is flattened to text because it has to cross from the child to the test,
        // where code and message are compared as one string.
        return done ? std::string("ok") : done.error().code + ": " + done.error().message;
    });
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->starts_with("write: Could not write deep/transcript.jsonl")) << *outcome;
    EXPECT_EQ(slurp(into / "kept.txt"), "the user's");
    EXPECT_FALSE(fs::exists(into / "first.txt"));
    EXPECT_FALSE(fs::exists(into / "deep"));
}

TEST(SessionPackageBudget, GrowsWithThePackageWithinFixedBounds) {
    EXPECT_EQ(SP::Budget::forPackage(0).bytes, 256u << 20);
    EXPECT_EQ(SP::Budget::forPackage(972 << 10).bytes, 256u << 20); // a 954 MB file does not fit
    // Between the bounds the allowance is 64 times the package: 100 MB gives 6400 MB. For 972 KB
    // that would be under 61 MB, so the floor of 256 MB applies, and for 1 TB the ceiling of 64 GB
    // does.
    EXPECT_EQ(SP::Budget::forPackage(100u << 20).bytes, 6400ull << 20);
    EXPECT_EQ(SP::Budget::forPackage(1ull << 40).bytes, 64ull << 30);
    EXPECT_EQ(SP::Budget::forPackage(0).entries, 50'000u);
    EXPECT_EQ(SP::Budget::forPackage(0).longestLine, 64u << 20);
}

TEST_F(OpenPackageTest, RefusesManifestPathsThatAreNotAbsolute) {
    // Each change is applied to a fresh sample, so just one of the two paths is relative at a time
    // and both are shown to be checked.
    for (auto change : std::vector<std::function<void(SP::Manifest&)>>{
             [](SP::Manifest& m) { m.cwd = "a"; }, [](SP::Manifest& m) { m.sourceHome = "Users/ann"; }}) {
        SP::Manifest m = sampleManifest();
        change(m);
        ambervale::testing::writeTar(archive, honest(m), true);
        auto opened = SP::readManifest(archive, scratch);
        ASSERT_FALSE(opened);
        EXPECT_EQ(opened.error().code, RelayError::refusedCode);
        EXPECT_TRUE(opened.error().message.starts_with("The package holds an unsafe path: ")) << opened.error().message;
        EXPECT_TRUE(scratchIsEmpty());
    }
}

TEST_F(OpenPackageTest, APackageOfTooManyFilesOrBytesIsRefusedWhole) {
    auto entries = honest();
    entries.push_back(tarFolder(std::string("./history/") + sessionId + "/"));
    // The files are empty, so their bytes can't use up the allowance and the count alone leads to
    // the refusal. Everything unpacked up to that point has to go as well.
    for (int i = 0; i < 50'001; ++i)
        entries.push_back(tarFile(std::string("./history/") + sessionId + "/f" + std::to_string(i), ""));
    ambervale::testing::writeTar(archive, entries, true);
    auto opened = SP::readManifest(archive, scratch);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().message,
              "The package holds more than 50000 files, more than this Mac takes from one package.");
    EXPECT_TRUE(scratchIsEmpty());
}

TEST(SessionPackageCarry, OnlyProjectFoldersOfTheUsersOwnAreCarried) {
    TempHome home;
    const fs::path h = home.path();
    fs::create_directories(h / "code" / "app");
    struct Case {
        fs::path folder;
        bool carried;
    };
    // Paths are compared after .. is resolved: app/.. is the code folder and may be carried, while
    // code/.. is the home itself and may not, with or without a trailing slash. Folders above the
    // home are refused, as are relative ones. code/new was never created, so a folder needn't
    // exist to be carried.
    const Case cases[] = {
        {h / "code" / "app", true},
        {h / "code" / "new", true},
        {h / "code" / "app" / "..", true},
        {h, false},
        {h / "code" / "..", false},
        {h.parent_path(), false},
        {"/", false},
        {"relative/app", false},
        {h.string() + "/", false},
        {h / "code" / "app" / ".." / "..", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder.string());
        EXPECT_EQ(SP::mayCarry(c.folder, h), c.carried);
    }
    // Only root can give the folders to another user, so the ownership checks are left out for
    // everyone else.
    if (::geteuid() == 0) {
        const fs::path theirs = h / "theirs";
        fs::create_directories(theirs / "app");
        ASSERT_EQ(::chown(theirs.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((theirs / "app").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(SP::mayCarry(theirs / "app", h));
        // This folder doesn't exist and has no owner of its own, so the answer has to come from
        // the folders above it. That sets it apart from code/new, whose parent belongs to the
        // user.
        EXPECT_FALSE(SP::mayCarry(theirs / "app" / "not-yet", h));
    }
}
