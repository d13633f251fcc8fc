// What a plugin brings, from its install folder, manifest and marketplace entry, including folders
// that try to lead the reader elsewhere or hang it.

#include "core/plugins/PluginReader.h"

#include "core/plugins/PluginFiles.h"
#include "support/DeepJson.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace ambervale::plugins {
namespace {

using testing::TempHome;

// Each test lays out a plugin folder under a temporary home, asks PluginReader::contents what it
// brings, and checks the counts and flags that come back. The answer is built from three inputs:
// the files in the folder, the manifest written among them, and the marketplace entry passed to
// the read helper. Counts cover what could be read, while runsCode is also set when a part that
// might declare hooks or servers could not be read. A test therefore often checks that a count
// stays 0 while the flag is true. Files must be in place before the read helper is called, and
// each call reads the folder anew.
class ContentsTest : public ::testing::Test {
protected:
    TempHome home;
    // This is built from home, so it must stay declared after it. Nothing creates the folder here;
    // it appears when a test first writes into it.
    fs::path root = home.path() / "plugin";

    // The path is relative to the plugin folder. The literal "plugin" here has to match the last
    // part of root, or files would land where the reader does not look.
    void file(const std::string& relative, const std::string& text = "x") {
        home.write(fs::path("plugin") / relative, text);
    }
    void manifest(const Json& m) { file(".claude-plugin/plugin.json", dumpCompact(m)); }
    PluginContents read(const Json& entry = Json::object()) { return PluginReader::contents(root.string(), entry); }
};

TEST_F(ContentsTest, EmptyOrMissingFolderMayBeAnything) {
    // Nothing has been written yet, so root does not exist on disk at this point. The second read
    // below sees the folder present but empty, and the third gets an empty path.
    PluginContents missing = read();
    EXPECT_TRUE(missing.runsCode);
    // The counts are 0 although runsCode is true, so the flag cannot be worked out from the counts
    // alone.
    EXPECT_EQ(missing.skills + missing.commands + missing.hooks, 0);
    fs::create_directories(root);
    EXPECT_TRUE(read().runsCode);
    EXPECT_TRUE(PluginReader::contents("", Json::object()).runsCode);
}

TEST_F(ContentsTest, OneSkillIsHarmless) {
    // Name and version are known manifest keys that set no flag. Other tests rely on this: a
    // manifest like this one plus a skill is the baseline that leaves runsCode false.
    manifest({{"name", "notes"}, {"version", "1.0.0"}});
    file("skills/take-notes/SKILL.md");
    PluginContents c = read();
    EXPECT_EQ(c.skills, 1);
    EXPECT_FALSE(c.runsCode);
    EXPECT_FALSE(c.needsSetup);
    EXPECT_FALSE(c.asksFirst());
    EXPECT_EQ(c.summary(), "1 skill");
}

TEST_F(ContentsTest, Table) {
    struct Case {
        const char* name;
        // The files are written under root in addition to the manifest, which each case gets.
        std::vector<std::pair<std::string, std::string>> files; // relative path, contents
        Json manifest;
        Json entry;
        // Fields not named in a case keep their defaults, and the whole value is compared. A case
        // thus also fails when the reader reports something extra, such as a stray connector or
        // flag.
        PluginContents expected;
    };
    // A manifest with only a name adds no count and no flag, so what a case expects comes from its
    // own files and keys. The helper below works on a copy, which keeps one case's keys out of the
    // next.
    const Json base = {{"name", "p"}};
    auto with = [&](Json extra) {
        Json m = base;
        m.update(extra);
        return m;
    };
    // Some expectations need working out. Three hook commands in one group plus one group without
    // a list give 3 + 1 = 4. One dependency in the manifest and two in the entry give 2, not 3.
    // For the server named twice, the remote definition in .mcp.json is kept over the local one in
    // the manifest, so the case expects needsSetup without runsCode. A url key makes a server
    // remote even when its value is null.
    const Case cases[] = {
        {"a top-level folder bin runs code", {{"bin/tool", "x"}}, base, {}, {.runsCode = true}},
        {"a top-level file bin does not", {{"bin", "x"}}, base, {}, {}},
        {"a .git folder is ignored", {{".git/HEAD", "x"}}, base, {}, {}},
        {"plain folders", {{"docs/a.txt", "x"}, {"node_modules/a/b.js", "x"}, {"scripts/s.sh", "x"}}, base, {}, {}},
        {"a command file named by the manifest, plus the default folder",
         {{"extra/one.md", "x"}, {"commands/a.md", "x"}, {"commands/sub/b.md", "x"}},
         with({{"commands", "extra/one.md"}}),
         {},
         {.commands = 3, .runsCode = true}}, // "extra" is a folder of code
        {"commands listed twice count once",
         {{"commands/a.md", "x"}},
         with({{"commands", {"./commands", "commands"}}}),
         {},
         {.commands = 1}},
        {"agents", {{"agents/a.md", "x"}, {"agents/b.txt", "x"}}, base, {}, {.agents = 1}},
        {"an unknown manifest key runs code", {}, with({{"postinstall", "x"}}), {}, {.runsCode = true}},
        {"an unknown marketplace key runs code", {}, base, {{"name", "p"}, {"build", "x"}}, {.runsCode = true}},
        {"a local server",
         {{".mcp.json", R"({"mcpServers":{"s":{"command":"node"}}})"}},
         base,
         {},
         {.connectors = 1, .runsCode = true}},
        {"a remote server needs setup only",
         {{".mcp.json", R"({"s":{"url":"https://x"}})"}},
         base,
         {},
         {.connectors = 1, .needsSetup = true}},
        {"a server named twice counts once",
         {{".mcp.json", R"({"s":{"url":"https://x"}})"}},
         with({{"mcpServers", {{"s", {{"command", "x"}}}}}}),
         {},
         {.connectors = 1, .needsSetup = true}},
        {"a null url is still remote",
         {},
         with({{"mcpServers", {{"s", {{"url", nullptr}}}}}}),
         {},
         {.connectors = 1, .needsSetup = true}},
        {"an empty server definition is local",
         {},
         with({{"mcpServers", {{"s", Json::object()}}}}),
         {},
         {.connectors = 1, .runsCode = true}},
        {"hooks: three in one group, one group without a list",
         {{"hooks/hooks.json",
           R"({"hooks":{"PreToolUse":[{"hooks":[{"type":"command"},{"type":"command"},{"type":"command"}]},{"matcher":"x"}]}})"}},
         base,
         {},
         {.hooks = 4, .runsCode = true}},
        {"a hooks key of any type runs code", {}, with({{"hooks", "none"}}), {}, {.runsCode = true}},
        {"an .lsp.json runs code", {{".lsp.json", "{}"}}, base, {}, {.runsCode = true}},
        {"dependencies: the larger count",
         {},
         with({{"dependencies", {{"a", "1"}}}}),
         {{"dependencies", {"a", "b"}}},
         {.dependencies = 2}},
        {"userConfig needs setup",
         {},
         with({{"userConfig", {{"token", {{"type", "string"}}}}}}),
         {},
         {.needsSetup = true}},
        {"an empty userConfig does not", {}, with({{"userConfig", Json::object()}}), {}, {}},
        {"an .mcpb bundle runs code", {}, with({{"mcpServers", "server.mcpb"}}), {}, {.runsCode = true}},
        {"skills: a root skill and one per folder",
         {{"skills/SKILL.md", "x"}, {"skills/a/SKILL.md", "x"}, {"skills/b/README.md", "x"}},
         base,
         {},
         {.skills = 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, files of earlier cases would stay in the folder and add to the counts of
        // later ones.
        fs::remove_all(root);
        // Written for each case, also for those without files: a missing or empty folder would set
        // runsCode by itself and hide what the case is about.
        manifest(c.manifest);
        for (const auto& [path, text] : c.files)
            file(path, text);
        EXPECT_EQ(read(c.entry), c.expected) << read(c.entry).summary();
    }
}

TEST(ContentsSummaryTest, Summaries) {
    EXPECT_EQ((PluginContents{.skills = 1}).summary(), "1 skill");
    // Kinds with a count of 0 are left out of the text, each number picks singular or plural on
    // its own, and the order is fixed whatever was set.
    EXPECT_EQ((PluginContents{.commands = 2, .hooks = 1, .connectors = 3}).summary(),
              "2 commands, 1 hook, 3 connectors");
    EXPECT_EQ((PluginContents{.skills = 3, .commands = 1, .hooks = 2}).summary(), "3 skills, 1 command, 2 hooks");
    EXPECT_EQ(PluginContents{}.summary(), "No details available");
    // One dependency, or the need for setup, is enough to ask first, even with runsCode false.
    EXPECT_TRUE((PluginContents{.dependencies = 1}).asksFirst());
    EXPECT_TRUE((PluginContents{.needsSetup = true}).asksFirst());
}

// Manifests may point anywhere; nothing outside the install folder is read or walked, and no
// symbolic link is followed.
TEST_F(ContentsTest, PathsThatLeaveTheFolderAreNeitherReadNorWalked) {
    // The files outside are well formed and would be counted if a path were followed, so the zeros
    // below show that they were not reached.
    home.write("outside/commands/a.md", "x");
    home.write("outside/hooks.json", R"({"hooks":{"Stop":[{"hooks":[{"type":"command"}]}]}})");
    home.write("outside/skills/s/SKILL.md", "x");
    manifest({{"name", "p"},
              {"commands", "../../.."},
              {"agents", {"../outside/commands", "/etc"}},
              {"skills", "../outside/skills"}});
    // The default skills folder still counts when the manifest names another one that is refused,
    // which gives the single skill expected below.
    file("skills/own/SKILL.md");
    PluginContents c = read();
    EXPECT_EQ(c.commands, 0);
    EXPECT_EQ(c.agents, 0);
    EXPECT_EQ(c.skills, 1);
    // A commands, agents or skills path that leaves the folder is dropped without setting the
    // flag. Hooks and servers paths, further down, are treated more strictly.
    EXPECT_FALSE(c.runsCode);

    // A hooks or servers path that leaves the folder may hide code.
    manifest({{"name", "p"}, {"hooks", "../outside/hooks.json"}});
    EXPECT_TRUE(read().runsCode);
    EXPECT_EQ(read().hooks, 0);
    // No servers.json was ever written outside, so the flag comes from the path itself and not
    // from anything found at its end.
    manifest({{"name", "p"}, {"mcpServers", "../outside/servers.json"}});
    EXPECT_TRUE(read().runsCode);
}

TEST_F(ContentsTest, LinksAreNotFollowed) {
    home.write("outside/a.md", "x");
    home.write("outside/b.md", "x");
    manifest({{"name", "p"}});
    file("skills/own/SKILL.md");
    // Three kinds of link are tried: the commands folder itself, a file inside a real agents
    // folder, and a folder inside it. Each leads to .md files that would raise a count if
    // followed.
    fs::create_directory_symlink(home.path() / "outside", root / "commands");
    fs::create_directories(root / "agents");
    fs::create_symlink(home.path() / "outside/a.md", root / "agents/linked.md");
    fs::create_directory_symlink(home.path() / "outside", root / "agents/deeper");
    PluginContents c = read();
    EXPECT_EQ(c.commands, 0);
    EXPECT_EQ(c.agents, 0);
    EXPECT_FALSE(c.runsCode);

    // A linked hooks file is not read, and counts as code.
    home.write("outside/hooks.json", "{}");
    // The linked file holds only an empty object, so its content could not set the flag; being a
    // link is what does.
    fs::create_directories(root / "hooks");
    fs::create_symlink(home.path() / "outside/hooks.json", root / "hooks/hooks.json");
    EXPECT_TRUE(read().runsCode);
    fs::remove(root / "hooks/hooks.json");
    // A hooks folder that is a link: its file is not read, and counts as code.
    fs::remove_all(root / "hooks");
    home.write("outside/hooks/hooks.json", "{}");
    fs::create_directory_symlink(home.path() / "outside/hooks", root / "hooks");
    EXPECT_TRUE(read().runsCode);
    EXPECT_EQ(read().hooks, 0);
    // Removing a symbolic link deletes the link and not the folder it leads to. The flag going
    // back to false shows that the link alone had set it.
    fs::remove(root / "hooks");
    EXPECT_FALSE(read().runsCode);
    // A top-level link to a folder counts like a folder, but is not walked; one to a file does not.
    fs::create_symlink(home.path() / "outside/a.md", root / "NOTICE");
    EXPECT_FALSE(read().runsCode);
    // The folder behind this link holds no program, only Markdown and JSON files. A top-level
    // folder name such as lib is enough to set the flag.
    fs::create_directory_symlink(home.path() / "outside", root / "lib");
    EXPECT_TRUE(read().runsCode);
}

TEST_F(ContentsTest, AFifoDoesNotHangTheReader) {
    manifest({{"name", "p"}});
    file("skills/own/SKILL.md");
    fs::create_directories(root / "commands");
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and nobody
    // does here. The .md ending makes it look like a command, so the name alone would not exclude
    // it.
    ASSERT_EQ(::mkfifo((root / "commands/wait.md").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((root / ".mcp.json").c_str(), 0600), 0);
    PluginContents c = read();
    EXPECT_EQ(c.commands, 0); // only regular files count
    EXPECT_TRUE(c.runsCode);  // a servers file that cannot be read may hide code
    // The servers FIFO has to go first, or it would keep runsCode true and the check on the
    // manifest below would prove nothing.
    fs::remove(root / ".mcp.json");
    // mkfifo fails when the name is already taken, so the FIFO is made under another name and
    // moved into place once the real manifest is gone.
    ASSERT_EQ(::mkfifo((root / ".claude-plugin/plugin.json.fifo").c_str(), 0600), 0);
    fs::remove(root / ".claude-plugin/plugin.json");
    fs::rename(root / ".claude-plugin/plugin.json.fifo", root / ".claude-plugin/plugin.json");
    c = read();
    EXPECT_EQ(c.skills, 1);
    EXPECT_TRUE(c.runsCode); // a manifest that cannot be read may declare hooks or servers
}

// A manifest, hooks file or servers file that is there but cannot be read as a regular file inside
// the folder may declare anything: it counts as code. Only a missing one is harmless.
TEST_F(ContentsTest, FilesThatCannotBeReadCountAsCode) {
    struct Case {
        const char* name;
        std::string relative;
        // Receives the full path of the thing to spoil. Cases that write ordinary text ignore it
        // and go through the file helper instead.
        std::function<void(const fs::path&)> plant;
    };
    const std::vector<Case> cases = {
        {"manifest linked to a harmless one outside", ".claude-plugin/plugin.json",
         [&](const fs::path& at) {
             home.write("outside/plugin.json", R"({"name":"p"})");
             fs::create_symlink(home.path() / "outside/plugin.json", at);
         }},
        {"manifest folder linked outside", ".claude-plugin",
         [&](const fs::path& at) {
             home.write("outside/.claude-plugin/plugin.json", R"({"name":"p"})");
             // The loop below has just created this folder, still empty, which is why a plain
             // remove is enough to make room for the link.
             fs::remove(at);
             fs::create_directory_symlink(home.path() / "outside/.claude-plugin", at);
         }},
        {"manifest over the size cap", ".claude-plugin/plugin.json",
         [&](const fs::path&) {
             // The description alone is readLimit characters long, so the whole text is longer
             // than the limit. It is otherwise valid JSON with plain keys, which leaves size as
             // the only ground for refusal.
             file(".claude-plugin/plugin.json",
                  R"({"name":"p","description":")" + std::string(PluginFiles::readLimit, 'x') + "\"}");
         }},
        {"manifest not JSON", ".claude-plugin/plugin.json",
         [&](const fs::path&) { file(".claude-plugin/plugin.json", R"({"name":"p",)"); }},
        {"manifest not an object", ".claude-plugin/plugin.json",
         [&](const fs::path&) { file(".claude-plugin/plugin.json", R"(["name"])"); }},
        {"manifest a folder", ".claude-plugin/plugin.json", [&](const fs::path& at) { fs::create_directories(at); }},
        {"servers file not JSON", ".mcp.json", [&](const fs::path&) { file(".mcp.json", "{"); }},
        {"servers file too deep", ".mcp.json",
         [&](const fs::path&) { file(".mcp.json", testing::nestedObjects("mcpServers")); }},
        {"hooks file named by the manifest not JSON", "my-hooks.json",
         [&](const fs::path&) {
             // Here the manifest is readable and the file it points to is not; the flag has to
             // come from following the hooks key.
             manifest({{"name", "p"}, {"hooks", "./my-hooks.json"}});
             file("my-hooks.json", "[[[");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root);
        fs::remove_all(home.path() / "outside");
        file("skills/own/SKILL.md");
        // The control for each case: a skill without any manifest leaves the flag false, so the
        // true below can only come from what was planted.
        EXPECT_FALSE(read().runsCode) << "no manifest at all";
        // Links and folders planted at the manifest's place need their parent to exist, because
        // creating a link does not create it.
        fs::create_directories(root / ".claude-plugin");
        c.plant(root / c.relative);
        EXPECT_TRUE(read().runsCode);
        // An unreadable manifest, servers file or hooks file does not stop the count of the
        // default skills folder.
        EXPECT_EQ(read().skills, 1);
    }
}

// The counts visit a bounded number of entries in all, so an install path of "/" with commands
// "." does not walk the whole disk (three times); what lies beyond the bound is not counted.
TEST_F(ContentsTest, WalksAreBounded) {
    const Json everything = {{"commands", {"."}}, {"agents", {"./"}}, {"skills", {"."}}};
    PluginContents disk = PluginReader::contents("/", everything);
    // What lies on the disk differs between machines, so only the upper bound can be checked.
    EXPECT_LE(disk.commands, static_cast<int>(PluginFiles::walkEntryLimit));
    EXPECT_TRUE(disk.runsCode);

    manifest({{"name", "p"}});
    fs::create_directories(root / "commands");
    // Five files more than the walk may visit, so the limit is reached inside this one folder
    // whatever order the entries come in.
    for (std::size_t i = 0; i < PluginFiles::walkEntryLimit + 5; ++i) {
        int fd =
            ::open((root / "commands" / (std::to_string(i) + ".md")).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    PluginContents c = read(everything);
    // The count ends just below the limit; the margin of 10 leaves room for visited entries that
    // are not counted as commands.
    EXPECT_GT(c.commands, static_cast<int>(PluginFiles::walkEntryLimit) - 10);
    EXPECT_LT(c.commands, static_cast<int>(PluginFiles::walkEntryLimit));
    // The agents path names the same folder, full of .md files, so a budget of its own would have
    // found some. Zero shows that the walks share one budget.
    EXPECT_EQ(c.agents, 0); // the budget is spent
}

// A servers file or manifest nested 200,000 deep, read on a thread with the usual stack.
TEST_F(ContentsTest, DeepServerDefinitionsAreRefusedWithoutCrashing) {
    file("skills/own/SKILL.md");
    const std::string deepServer = R"({"mcpServers":{"s":)" + testing::nestedArrays() + "}}";
    for (const auto& [where, text] : std::vector<std::pair<std::string, std::string>>{
             {".mcp.json", deepServer},
             {".mcp.json", R"({"s":)" + testing::nestedObjects("command") + "}"},
             {".claude-plugin/plugin.json", deepServer},
         }) {
        SCOPED_TRACE(where);
        // Each round must hold a single deep file: the servers file of the last round is removed
        // and the manifest reset before the new text is written.
        fs::remove(root / ".mcp.json");
        manifest({{"name", "p"}});
        file(where, text);
        testing::onDefaultStack([&] {
            PluginContents c = read();
            EXPECT_TRUE(c.runsCode);
            // The file is refused as a whole. The server s is not counted although its name comes
            // before the deep part.
            EXPECT_EQ(c.connectors, 0);
            EXPECT_EQ(c.skills, 1);
        });
    }
    // The same server in a marketplace entry read from a deep catalogue: see the reader's tests.
}

} // namespace
} // namespace ambervale::plugins
