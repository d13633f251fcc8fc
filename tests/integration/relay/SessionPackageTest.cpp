// Session packages with the real git and tar: packing plain folders and git projects (commits,
// uncommitted changes, untracked and secret files, ignored folders, submodules), unpacking them into
// another home, and hostile packages that must be refused with nothing written outside the project.

#include "core/relay/SessionPackage.h"
#include "core/common/FileIO.h"
#include "core/common/Paths.h"
#include "core/common/Process.h"
#include "core/relay/RelayError.h"
#include "support/FileMode.h"
#include "support/ScopedVariable.h"
#include "support/TarWriter.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sys/stat.h>

using namespace ambervale;
using namespace ambervale::relay;
using ambervale::testing::fileMode;
using ambervale::testing::ScopedVariable;
using ambervale::testing::slurp;
using ambervale::testing::spit;
using ambervale::testing::tarFile;
using ambervale::testing::tarSymlink;
using ambervale::testing::TempHome;
namespace fs = std::filesystem;
namespace SP = ambervale::relay::SessionPackage;

namespace {

// The archive name, the transcript's file name and the companion folder are built from this one
// id, so the tests can work out the paths they expect.
constexpr const char* sessionId = "6ec0bd7f-11c0-43da-975e-2a8ad9ebae0b";

// One entry of a folder as the user sees it: kind, permission bits and contents (or link target).
struct Node {
    char kind;
    // Stays 0 for links, whose own permission bits differ between platforms and would make equal
    // trees compare unequal.
    unsigned mode;
    std::string data;
    // The defaulted comparison lets two whole trees be compared with one EXPECT_EQ.
    bool operator==(const Node&) const = default;
};

// Keys are paths relative to root, so a project and its unpacked copy compare equal although they
// lie in different homes. The top-level .git is skipped because its internals differ between
// repositories with the same commits; a .git further down, such as a submodule's, would be listed.
std::map<std::string, Node> tree(const fs::path& root) {
    std::map<std::string, Node> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = it->path().lexically_relative(root).string();
        if (rel == ".git" || rel.starts_with(".git/")) {
            // In a linked worktree .git is a file, and then there is no recursion to switch off.
            if (it->is_directory() && !it->is_symlink())
                it.disable_recursion_pending();
            continue;
        }
        // lstat describes a link itself; stat would follow it and report on the target.
        struct stat st {};
        ::lstat(it->path().c_str(), &st);
        // Drops the file type bits and keeps the permissions with setuid, setgid and sticky:
        // 0100755 becomes 0755.
        const unsigned mode = st.st_mode & 07777;
        // Links are tested first because is_directory() follows them: a link to a folder would
        // otherwise be recorded as a folder.
        if (it->is_symlink())
            out[rel] = {'l', 0, fs::read_symlink(it->path()).string()};
        else if (it->is_directory())
            out[rel] = {'d', mode, {}};
        else
            out[rel] = {'f', mode, slurp(it->path())};
    }
    return out;
}

// Writes a file, making its folders.
void put(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    spit(path, text);
}

} // namespace

// Two homes on one machine: the sender's (the TempHome) and the receiver's, each with its own paths.
struct PackageWorld : ::testing::Test {
    // Declared first because the members below build their paths from it, and members are
    // initialized in declaration order. It is also destroyed last, after the variables that point
    // into it are gone.
    TempHome sender;
    fs::path receiverHome = sender.path() / "receiver";
    ScopedVariable home{"HOME", sender.path().string()};
    // Points git at the configuration written in SetUp, so the settings of whoever runs the tests
    // can't change branch names, identity or hooks.
    ScopedVariable globalConfig{"GIT_CONFIG_GLOBAL", (sender.path() / ".gitconfig").string()};
    ScopedVariable noSystemConfig{"GIT_CONFIG_NOSYSTEM", "1"};
    fs::path project = sender.path() / "code" / "app";
    fs::path transfers = sender.path() / "tmp" / "Veltrane-transfers";
    fs::path receiveScratch = receiverHome / "tmp" / "Veltrane-transfers";
    fs::path codeFolder = receiverHome / ".claude";
    // Set in SetUp, since the folder it lies in is named after the encoded project path.
    fs::path history;

    // The git configuration is written before git is first run: commits need a name and address,
    // and several tests expect the first branch to be called main.
    void SetUp() override {
        put(sender.path() / ".gitconfig", "[user]\n\tname = Ann\n\temail = ann@example.com\n"
                                          "[init]\n\tdefaultBranch = main\n[advice]\n\tdetachedHead = false\n");
        fs::create_directories(project);
        fs::create_directories(receiverHome / "tmp");
        const fs::path sessions = sender.path() / ".claude" / "projects" / SP::encodeProjectFolder(project.string());
        history = sessions / (std::string(sessionId) + ".jsonl");
        put(history, transcriptText(project.string(), sender.path().string()));
        // A companion file that mentions the project path, so a test can tell whether unpacking
        // rewrites it or leaves it alone.
        put(sessions / sessionId / "subagents" / "agent-1.jsonl", "{\"cwd\":\"" + project.string() + "\"}\n");
    }

    // Builds a transcript that names the working folder twice, once plainly and once with
    // JSON-escaped slashes, and then the home. For cwd /a/b the second form is \/a\/b. Called with
    // the receiver's two paths, it gives the text expected after unpacking, so a rewrite that
    // overlooks one of the forms fails the comparison.
    static std::string transcriptText(const std::string& cwd, const std::string& home) {
        std::string escaped;
        for (char c : cwd)
            escaped += c == '/' ? std::string("\\/") : std::string(1, c);
        return "{\"type\":\"user\",\"cwd\":\"" + cwd + "\"}\n{\"text\":\"see " + escaped + "\\/src and " + home +
               "/.zshrc\"}\n";
    }

    // Runs git in the given folder and returns its output, trailing newline included, which is why
    // callers compare with "main\n". A failure is recorded without ending the test. The arguments
    // must not be empty, as the first one labels the message.
    std::string git(const std::vector<std::string>& args, const fs::path& in) {
        auto r = runProcess("/usr/bin/git", args, {.workingDirectory = in});
        EXPECT_EQ(r.status, 0) << "git " << args.front() << ": " << r.output;
        return r.output;
    }
    void commitAll(const fs::path& in, const std::string& message = "work") {
        git({"add", "-A"}, in);
        git({"commit", "-q", "-m", message}, in);
    }

    // Packs as the sender. A helper that returns a value can't use ASSERT, so a failure is
    // recorded and an empty path returned; tests that can't go on without an archive check for
    // that.
    fs::path pack(bool includeProject = true, bool includeSecrets = true) {
        auto packed = SP::pack({.cliSessionId = sessionId,
                                .title = "Fix the build",
                                .history = history,
                                .cwd = project.string(),
                                .sourceName = "Ann's MacBook Pro",
                                .includeProject = includeProject,
                                .includeSecrets = includeSecrets,
                                .into = transfers});
        EXPECT_TRUE(packed) << packed.error().message;
        return packed ? *packed : fs::path();
    }

    // Opens and unpacks as the receiving home would.
    ambervale::Result<SP::Unpacked> receive(const fs::path& archive, const std::string& destination) {
        // The override lasts until this function returns, so opening and unpacking both see the
        // receiver's paths. In receive(pack(), ...) the argument is evaluated first, so the
        // packing still runs as the sender.
        PathsOverride receiver(Paths::forHome(receiverHome));
        auto opened = SP::readManifest(archive, receiveScratch);
        if (!opened)
            return opened.error();
        // The last argument is the sender's name; it turns up in the notes and, shortened to
        // anns-macbook-pro, in new branch and folder names.
        return SP::unpack(opened->folder, opened->manifest, destination, codeFolder, "Ann's MacBook Pro");
    }

    // Finished archives may stay in the sender's folder, so there any name that doesn't begin with
    // "session-" counts as a leftover. The receiver's scratch folder must be absent or empty,
    // which means this holds only after an opened package has been removed.
    bool noScratchLeft() const {
        auto empty = [](const fs::path& p) { return !fs::exists(p) || fs::is_empty(p); };
        bool senderClean = true;
        if (fs::exists(transfers))
            for (const auto& e : fs::directory_iterator(transfers))
                senderClean &= e.path().filename().string().starts_with("session-");
        return senderClean && empty(receiveScratch);
    }
};

TEST_F(PackageWorld, PlainFolderArrivesWithItsFilesAndModes) {
    put(project / "src" / "a.js", "console.log(1)\n");
    put(project / "run.sh", "#!/bin/sh\necho hi\n");
    ::chmod((project / "run.sh").c_str(), 0755);
    put(project / "node_modules" / "x.js", "heavy");
    // Neither 0444 nor the space in the name is what a default copy would exercise; the tree
    // comparison below checks that both survive.
    put(project / "docs" / "read only.txt", "ro");
    ::chmod((project / "docs" / "read only.txt").c_str(), 0444);
    fs::create_symlink("src/a.js", project / "latest");
    put(project / ".env", "TOKEN=1\n");
    put(project / "über notes" / "naïve.txt", "names beyond ASCII\n");
    // Given to tar unguarded as an argument, this name would be read as an option that runs touch.
    put(project / "--checkpoint-action=exec=touch pwned", "a file called like an option");

    const fs::path archive = pack();
    ASSERT_FALSE(archive.empty());
    EXPECT_EQ(archive, transfers / ("session-" + std::string(sessionId) + ".tar.gz"));
    EXPECT_EQ(fileMode(archive), 0600u);
    // Had the option taken effect, pwned would lie in the folder the command ran in, so both the
    // project and the home are checked.
    EXPECT_FALSE(fs::exists(project / "pwned"));
    EXPECT_FALSE(fs::exists(sender.path() / "pwned"));
    EXPECT_TRUE(noScratchLeft());

    const std::string destination = (receiverHome / "code" / "app").string();
    auto result = receive(archive, destination);
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->projectPath, destination);
    EXPECT_EQ(result->note, "in ~/code/app");
    EXPECT_FALSE(result->manifest.isGit);
    EXPECT_TRUE(result->manifest.hasProject);
    EXPECT_TRUE(result->manifest.hasSecrets);
    // A plain folder's manifest has no list at all, unlike a git project's, which may be empty. So
    // node_modules is dropped here without being reported.
    EXPECT_FALSE(result->manifest.leftOut.has_value());

    // The expected tree is the sender's own, changed just where packing is meant to differ:
    // node_modules stays behind and .env has its permissions tightened.
    auto expected = tree(project);
    expected.erase("node_modules");
    expected.erase("node_modules/x.js");
    expected[".env"].mode = 0600; // secrets arrive owner-only
    EXPECT_EQ(tree(destination), expected);

    const fs::path transcript =
        codeFolder / "projects" / SP::encodeProjectFolder(destination) / (std::string(sessionId) + ".jsonl");
    EXPECT_EQ(result->historyPath, transcript.string());
    // The plain path, the escaped path and the home must each have become the receiver's.
    EXPECT_EQ(slurp(transcript), transcriptText(destination, receiverHome.string()));
    EXPECT_EQ(slurp(transcript.parent_path() / sessionId / "subagents" / "agent-1.jsonl"),
              "{\"cwd\":\"" + project.string() + "\"}\n"); // the companion is copied as it is
    EXPECT_TRUE(noScratchLeft());
}

// A git project with what a real one has: a committed .env, an untracked .env.local, ignored folders
// (one heavy), a submodule, and on top uncommitted and untracked work.
struct GitProject : PackageWorld {
    fs::path library = sender.path() / "lib-origin";

    void SetUp() override {
        PackageWorld::SetUp();
        git({"init", "-q"}, project);
        put(project / ".gitignore", "node_modules/\nlogs/\n");
        put(project / ".env", "COMMITTED=1\n");
        put(project / "src" / "a.js", "one\n");
        // The length is given because the text starts with a NUL, where a plain C string would
        // end: three control bytes, six letters and the last NUL make 10. The NULs also make git
        // treat the file as binary.
        put(project / "data.bin", std::string("\0\1\2binary\0", 10));
        put(project / "gone.txt", "to be deleted\n");
        commitAll(project, "first");
    }
    // Leaves the work tree clean: the ignored files aren't picked up by git add, and the submodule
    // is committed. Tests can therefore look at what is left behind without uncommitted changes
    // getting in the way.
    void addIgnoredAndSubmodule() {
        put(project / "node_modules" / "x.js", "heavy");
        put(project / "logs" / "a.log", "log");
        fs::create_directories(library);
        git({"init", "-q"}, library);
        put(library / "lib.c", "int x;\n");
        commitAll(library);
        // Git refuses local paths as submodule sources by default, so the file protocol is allowed
        // for this one command.
        git({"-c", "protocol.file.allow=always", "submodule", "add", "-q", library.string(), "vendor/lib"}, project);
        commitAll(project, "submodule");
    }
    // Makes one change of each kind a package has to carry: edited text, edited binary, a
    // deletion, a staged new file, untracked files and an untracked secret. Nothing is committed,
    // so none of it can arrive through the commits alone.
    void addWork() {
        put(project / "src" / "a.js", "one\ntwo\n");
        put(project / "data.bin", std::string("\0\1\3binary changed\0", 18));
        fs::remove(project / "gone.txt");
        put(project / "staged.txt", "staged\n");
        git({"add", "staged.txt"}, project);
        put(project / "notes.txt", "untracked\n");
        // Git records just whether a file is executable, so 0750 arrives intact only if the mode
        // travels some other way than through git.
        put(project / "tools" / "run.sh", "#!/bin/sh\n");
        ::chmod((project / "tools" / "run.sh").c_str(), 0750);
        put(project / ".env.local", "SECRET=1\n");
    }
    std::string head(const fs::path& in) { return git({"rev-parse", "HEAD"}, in); }
    // Prints HEAD instead of a branch name when the head is detached.
    std::string branchOf(const fs::path& in) { return git({"rev-parse", "--abbrev-ref", "HEAD"}, in); }
};

TEST_F(GitProject, SummaryNamesBranchChangesSecretsAndWhatStaysBehind) {
    addIgnoredAndSubmodule();
    addWork();
    SP::ProjectInfo info = SP::projectInfo(project);
    EXPECT_TRUE(info.isGit);
    EXPECT_EQ(info.branch, "main");
    // An untracked folder counts once however many files it holds, so tools/ is one entry and not
    // tools/run.sh by itself.
    EXPECT_EQ(info.changedFiles, 7); // a.js, data.bin, gone.txt, staged.txt, notes.txt, tools/, .env.local
    EXPECT_EQ(info.secretFiles, std::vector<std::string>{".env.local"}); // the committed .env travels in the bundle
    // Both ignored folders stay behind, yet node_modules/ isn't named; logs/ and the submodule
    // are.
    EXPECT_EQ(info.leftOut, (std::vector<std::string>{"logs/", "vendor/lib/"}));

    git({"checkout", "-q", "--detach"}, project);
    // A detached head is reported as the word HEAD, which is different from having no branch
    // value, as in the repository below.
    EXPECT_EQ(SP::projectInfo(project).branch, "HEAD");

    // A repository without a commit has no branch to name; git's complaint is not taken for one.
    const fs::path fresh = sender.path() / "fresh";
    fs::create_directories(fresh);
    git({"init", "-q"}, fresh);
    put(fresh / "a.txt", "a");
    SP::ProjectInfo unborn = SP::projectInfo(fresh);
    EXPECT_TRUE(unborn.isGit);
    EXPECT_FALSE(unborn.branch.has_value());
    EXPECT_EQ(unborn.changedFiles, 1);

    // This folder contains a repository but isn't inside one, so it counts as plain.
    SP::ProjectInfo plain = SP::projectInfo(sender.path() / "code");
    EXPECT_FALSE(plain.isGit);
    EXPECT_EQ(plain.leftOut, std::vector<std::string>{});
    // A folder that doesn't exist gives the same result as a plain one with nothing in it: default
    // values and an empty list, not an error.
    EXPECT_EQ(SP::projectInfo(sender.path() / "nowhere"), (SP::ProjectInfo{.leftOut = std::vector<std::string>{}}));
}

TEST_F(GitProject, ArrivesWithTheSameCommitBranchChangesAndFiles) {
    git({"checkout", "-q", "-b", "feature/x"}, project);
    git({"remote", "add", "origin", "https://example.com/ann/app.git"}, project);
    addWork();
    const fs::path archive = pack();
    ASSERT_FALSE(archive.empty());
    EXPECT_TRUE(noScratchLeft());

    const fs::path destination = receiverHome / "code" / "app";
    auto result = receive(archive, destination.string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->projectPath, destination.string());
    EXPECT_EQ(result->note, "in ~/code/app, branch feature/x");
    EXPECT_EQ(result->manifest.branch, "feature/x");
    EXPECT_EQ(result->manifest.remoteURL, "https://example.com/ann/app.git");
    EXPECT_EQ(result->manifest.leftOut, std::vector<std::string>{});
    // Equal hashes mean the commit itself arrived with its history; committing the same files
    // again would give another hash.
    EXPECT_EQ(head(destination), head(project));
    EXPECT_EQ(branchOf(destination), "feature/x\n");
    EXPECT_EQ(git({"remote", "get-url", "origin"}, destination), "https://example.com/ann/app.git\n");

    // The deletion is covered too: gone.txt is absent from the sender's tree, so it must be absent
    // here. The comparison sees files and not git's index, so it doesn't tell whether staged.txt
    // arrives staged.
    auto expected = tree(project);
    expected[".env.local"].mode = 0600;
    EXPECT_EQ(tree(destination), expected);
    EXPECT_TRUE(noScratchLeft());
}

TEST_F(GitProject, ADetachedHeadArrivesDetachedAtTheSameCommit) {
    put(project / "src" / "a.js", "second\n");
    commitAll(project, "second");
    // Steps back to the first commit while main stays at the second, so a package that simply
    // carried the tip of main would fail the head comparison.
    git({"checkout", "-q", "--detach", "HEAD~1"}, project);
    addWork();
    const fs::path archive = pack();
    const fs::path destination = receiverHome / "code" / "app";
    auto result = receive(archive, destination.string());
    ASSERT_TRUE(result) << result.error().message;
    // The manifest uses the word HEAD where a branch name would stand, and unpacking takes it as a
    // request for a detached checkout.
    EXPECT_EQ(result->manifest.branch, "HEAD");
    EXPECT_EQ(result->note, "in ~/code/app, branch HEAD");
    EXPECT_EQ(head(destination), head(project));
    EXPECT_EQ(branchOf(destination), "HEAD\n");
    auto expected = tree(project);
    expected[".env.local"].mode = 0600;
    EXPECT_EQ(tree(destination), expected);
}

TEST_F(GitProject, IntoTheUsersOwnRepositoryOnANewBranchOrBesideIt) {
    const fs::path destination = receiverHome / "code" / "app";
    fs::create_directories(destination.parent_path());
    // The clone is made before the next commit, so the receiver's repository lacks that commit and
    // has to get it from the package.
    git({"clone", "-q", project.string(), destination.string()}, sender.path());
    put(project / "src" / "a.js", "newer\n");
    commitAll(project, "newer");
    const fs::path archive = pack();

    // A clean clone: the carried branch is checked out in place.
    auto first = receive(archive, destination.string());
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(first->projectPath, destination.string());
    // The sender's name loses its apostrophe, and its spaces become dashes. The prefix keeps the
    // carried branch apart from the user's own main.
    EXPECT_EQ(first->note, "on branch from-anns-macbook-pro/main");
    EXPECT_EQ(branchOf(destination), "from-anns-macbook-pro/main\n");
    EXPECT_EQ(head(destination), head(project));

    // The same session again: the project is placed on a second branch, then the history refuses.
    auto again = receive(pack(), destination.string());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "This session is already on this Mac.");
    // The project is placed before the history is checked, so the refused attempt still leaves its
    // branch checked out. The sender has no uncommitted work here, so the clone stays clean and is
    // used in place both times.
    EXPECT_EQ(branchOf(destination), "from-anns-macbook-pro/main-2\n");

    // Local changes: the folder is left alone and a worktree made beside it.
    fs::remove(codeFolder / "projects" / SP::encodeProjectFolder(destination.string()) /
               (std::string(sessionId) + ".jsonl"));
    put(destination / "mine.txt", "the user's own work\n");
    fs::create_directories(destination.string() + "-from-anns-macbook-pro"); // taken: the next one is -2
    auto changed = receive(pack(), destination.string());
    ASSERT_TRUE(changed) << changed.error().message;
    const std::string worktree = destination.string() + "-from-anns-macbook-pro-2";
    EXPECT_EQ(changed->projectPath, worktree);
    // The counters run separately: main and main-2 are taken as branches, giving main-3, while
    // just one folder name is taken, giving -2.
    EXPECT_EQ(changed->note, "in ~/code/app-from-anns-macbook-pro-2, branch from-anns-macbook-pro/main-3 (your folder "
                             "had changes, so it wasn't touched)");
    EXPECT_EQ(branchOf(destination), "from-anns-macbook-pro/main-2\n");
    EXPECT_EQ(slurp(destination / "mine.txt"), "the user's own work\n");
    EXPECT_EQ(head(worktree), head(project));
    EXPECT_TRUE(noScratchLeft());
}

TEST_F(GitProject, ClonesBesideAFolderThatIsNoRepository) {
    const fs::path destination = receiverHome / "code" / "app";
    put(destination / "other.txt", "someone else's folder");
    auto result = receive(pack(), destination.string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->projectPath, destination.string() + "-from-anns-macbook-pro");
    // The folder still holds just other.txt, so nothing was unpacked into it.
    EXPECT_EQ(tree(destination).size(), 1u);
    EXPECT_EQ(head(result->projectPath), head(project));
}

TEST_F(GitProject, PackagesHoldWhatTheirProjectNeeds) {
    addIgnoredAndSubmodule();
    put(project / ".env.local", "SECRET=1\n");
    {
        // A clean work tree: an empty patch and no untracked files.
        const fs::path archive = pack();
        // The override ends with the block, so the next pack runs as the sender again.
        PathsOverride receiver(Paths::forHome(receiverHome));
        auto opened = SP::readManifest(archive, receiveScratch);
        ASSERT_TRUE(opened) << opened.error().message;
        EXPECT_TRUE(fs::exists(opened->folder / "project" / "repo.bundle"));
        // The bundle's objects are stored as they are: the package is compressed once, as a whole.
        const auto bundle = readFile(opened->folder / "project" / "repo.bundle");
        ASSERT_TRUE(bundle);
        // Compressed objects wouldn't show the committed text in readable form, so finding it
        // proves they are stored raw.
        EXPECT_NE(bundle->find("COMMITTED=1"), std::string::npos);
        EXPECT_EQ(fs::file_size(opened->folder / "project" / "changes.patch"), 0u);
        // The one untracked file, .env.local, is a secret and goes into secrets.tar instead.
        EXPECT_FALSE(fs::exists(opened->folder / "project" / "untracked.tar"));
        EXPECT_TRUE(fs::exists(opened->folder / "secrets.tar"));
        EXPECT_EQ(opened->manifest.leftOut, (std::vector<std::string>{"logs/", "vendor/lib/"}));
        // An opened package belongs to the caller until unpack takes it over. These blocks don't
        // call unpack, so they remove the folder themselves.
        fs::remove_all(opened->folder);
    }
    {
        // Without the project: the manifest, the history and an empty project folder; secrets still.
        const fs::path archive = pack(false, true);
        PathsOverride receiver(Paths::forHome(receiverHome));
        auto opened = SP::readManifest(archive, receiveScratch);
        ASSERT_TRUE(opened) << opened.error().message;
        // The manifest still says what kind of project it was and on which branch; hasProject
        // tells that its files didn't come along.
        EXPECT_TRUE(opened->manifest.isGit);
        EXPECT_EQ(opened->manifest.branch, "main");
        EXPECT_FALSE(opened->manifest.hasProject);
        EXPECT_TRUE(opened->manifest.hasSecrets);
        EXPECT_TRUE(fs::is_empty(opened->folder / "project"));
        EXPECT_TRUE(fs::exists(opened->folder / "history" / (std::string(sessionId) + ".jsonl")));
        EXPECT_TRUE(fs::exists(opened->folder / "history" / sessionId / "subagents" / "agent-1.jsonl"));
        fs::remove_all(opened->folder);
    }
    // Unpacked, such a package still makes the destination and files the history under its name.
    const fs::path destination = receiverHome / "elsewhere" / "app";
    auto result = receive(pack(false, false), destination.string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_TRUE(fs::is_directory(destination));
    EXPECT_TRUE(fs::is_empty(destination));
    // With no project placed there is nothing to report, so the note is empty and names no folder.
    EXPECT_EQ(result->note, "");
    EXPECT_TRUE(fs::exists(codeFolder / "projects" / SP::encodeProjectFolder(destination.string()) /
                           (std::string(sessionId) + ".jsonl")));
}

TEST_F(GitProject, LeftOutPathsAreNamedInTheNote) {
    addIgnoredAndSubmodule();
    auto result = receive(pack(), (receiverHome / "code" / "app").string());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(result->note, "in ~/code/app, branch main; not included, still on Ann's MacBook Pro: logs/, vendor/lib/");
}

TEST_F(GitProject, AFailedPackLeavesNoArchiveAndNoWorkFolder) {
    // A repository without a commit has nothing git can bundle.
    fs::remove_all(project);
    fs::create_directories(project);
    git({"init", "-q"}, project);
    put(project / "a.txt", "a");
    auto packed = SP::pack({.cliSessionId = sessionId,
                            .history = history,
                            .cwd = project.string(),
                            .includeProject = true,
                            .into = transfers});
    ASSERT_FALSE(packed);
    EXPECT_TRUE(packed.error().message.starts_with("git bundle failed: ")) << packed.error().message;
    // is_empty throws for a path that doesn't exist, so this also shows that the transfers folder
    // was made and then cleared of the unfinished work.
    EXPECT_TRUE(fs::is_empty(transfers));

    // A missing working folder is no error: the package simply has no project.
    auto missing = SP::pack({.cliSessionId = sessionId,
                             .history = history,
                             .cwd = (sender.path() / "gone").string(),
                             .includeProject = true,
                             .into = transfers});
    ASSERT_TRUE(missing) << missing.error().message;
    PathsOverride receiver(Paths::forHome(receiverHome));
    auto opened = SP::readManifest(*missing, receiveScratch);
    ASSERT_TRUE(opened);
    EXPECT_FALSE(opened->manifest.hasProject);
    fs::remove_all(opened->folder);
}

TEST_F(PackageWorld, PlainFoldersGoIntoAnEmptyFolderOrBesideAFullOne) {
    put(project / "a.txt", "a");
    const fs::path empty = receiverHome / "empty";
    fs::create_directories(empty);
    auto into = receive(pack(), empty.string());
    ASSERT_TRUE(into) << into.error().message;
    EXPECT_EQ(into->projectPath, empty.string());
    EXPECT_EQ(slurp(empty / "a.txt"), "a");

    // Clears the history filed by the first round, so the second starts as if the session were new
    // to this home.
    fs::remove_all(codeFolder);
    // The folder now holds a.txt and so counts as full. The trailing slash must be dropped before
    // the suffix is added: empty/ has to give empty-from-anns-macbook-pro, not a folder inside
    // empty.
    auto beside = receive(pack(), empty.string() + "/");
    ASSERT_TRUE(beside) << beside.error().message;
    EXPECT_EQ(beside->projectPath, empty.string() + "-from-anns-macbook-pro");
    EXPECT_EQ(beside->note, "in ~/empty-from-anns-macbook-pro");
}

// --- Hostile packages ---

// A real package of a git project, opened, then changed the way a hostile peer could.
struct HostilePackage : GitProject {
    // A target for links and absolute paths; anything that appears in it was written through the
    // package.
    fs::path outside = sender.path() / "outside";
    fs::path destination = receiverHome / "code" / "app";
    // Optional so that it can be ended by hand: a test that opens several packages resets it
    // before each new pack, which has to run as the sender.
    std::optional<PathsOverride> receiver;
    SP::Opened opened;

    void SetUp() override {
        GitProject::SetUp();
        fs::create_directories(outside);
    }
    // Packs first and switches to the receiver afterwards, then keeps the opened package so a test
    // can alter it before unpack. An ASSERT leaves just this function, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop as well.
    void open() {
        const fs::path archive = pack();
        receiver.emplace(Paths::forHome(receiverHome));
        auto read = SP::readManifest(archive, receiveScratch);
        ASSERT_TRUE(read) << read.error().message;
        opened = std::move(*read);
    }
    ambervale::Result<SP::Unpacked> unpack() {
        return SP::unpack(opened.folder, opened.manifest, destination.string(), codeFolder, "Ann's MacBook Pro");
    }
    // Checks the refusal and that it had no effects: nothing behind the link or absolute path, no
    // hook, no filed history, and no extracted package left. From receiverHome/code/app, an entry
    // ../../x would land at receiverHome/x.
    void expectRefused(const ambervale::Result<SP::Unpacked>& result, const std::string& text) {
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, RelayError::refusedCode);
        EXPECT_EQ(result.error().message, text);
        EXPECT_TRUE(fs::is_empty(outside));
        EXPECT_FALSE(fs::exists(sender.path() / "x"));
        EXPECT_FALSE(fs::exists(receiverHome / "x"));
        EXPECT_FALSE(fs::exists(destination / ".git" / "hooks" / "post-checkout"));
        EXPECT_FALSE(fs::exists(opened.folder)) << "the extracted package is removed";
        EXPECT_FALSE(fs::exists(codeFolder / "projects"));
    }
};

TEST_F(HostilePackage, ALinkFromOneArchiveIsNotFollowedByTheNext) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The link and the file that passes through it come in separate archives, so a check that
    // looks at one archive at a time would find no link in the second.
    ambervale::testing::writeTar(opened.folder / "project" / "untracked.tar", {tarSymlink("evil", outside.string())});
    ambervale::testing::writeTar(opened.folder / "secrets.tar", {tarFile("evil/pwn", "pwn")});
    // The project has no untracked secret of its own, so the manifest must be told that there is a
    // secrets archive to unpack.
    opened.manifest.hasSecrets = true;
    expectRefused(unpack(), "The package holds an unsafe path: evil/pwn");
    EXPECT_TRUE(fs::is_symlink(destination / "evil")); // what was placed before the refusal stays
}

TEST_F(HostilePackage, ALinkCommittedInTheBundleIsNotFollowedByUntrackedFiles) {
    // The link arrives with the checkout, so it is already on disk when the untracked files are
    // placed.
    fs::create_symlink(outside, project / "evil");
    commitAll(project, "a link");
    ASSERT_NO_FATAL_FAILURE(open());
    ambervale::testing::writeTar(opened.folder / "project" / "untracked.tar", {tarFile("evil/pwn", "pwn")});
    expectRefused(unpack(), "The package holds an unsafe path: evil/pwn");
}

TEST_F(HostilePackage, EntriesOutsideTheProjectOrInItsGitFolderAreRefused) {
    struct Case {
        const char* archive;
        std::string name;
    };
    const Case cases[] = {
        {"project/untracked.tar", "../x"},
        {"project/untracked.tar", (sender.path() / "outside" / "x").string()},
        {"project/untracked.tar", "a/../../x"},
        {"project/untracked.tar", ".git/hooks/post-checkout"},
        {"project/untracked.tar", "vendor/.git/config"},
        {"secrets.tar", ".git/hooks/post-checkout"},
        {"secrets.tar", "../../x"},
        {"project/files.tar", "../x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.archive) + " " + c.name);
        // Without this, a project placed by the previous round would still be there, and the new
        // one would go beside it instead of into the folder being checked.
        fs::remove_all(destination);
        ASSERT_NO_FATAL_FAILURE(open());
        ambervale::testing::writeTar(opened.folder / c.archive, {tarFile(c.name, "#!/bin/sh\ntouch pwned\n", 0755)});
        opened.manifest.hasSecrets = std::string(c.archive) == "secrets.tar";
        // files.tar belongs to packages of plain folders, so the manifest has to stop claiming git
        // for it to be read.
        if (std::string(c.archive) == "project/files.tar")
            opened.manifest.isGit = false;
        expectRefused(unpack(), "The package holds an unsafe path: " + c.name);
        receiver.reset();
    }
}

TEST_F(HostilePackage, BranchesAndRemotesThatGitCouldReadAsOptions) {
    // Two of these start with a dash and could pass for options; a..b is no valid branch name,
    // since git reads two dots as a range.
    for (const char* branch : {"--upload-pack=touch x", "a..b", "-b"}) {
        SCOPED_TRACE(branch);
        ASSERT_NO_FATAL_FAILURE(open());
        opened.manifest.branch = branch;
        auto result = unpack();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message, std::string("The package names a branch git can't take: ") + branch);
        EXPECT_FALSE(fs::exists(destination)) << "refused before the project is placed";
        EXPECT_FALSE(fs::exists(opened.folder));
        receiver.reset();
    }
    ASSERT_NO_FATAL_FAILURE(open());
    opened.manifest.remoteURL = "-c";
    auto result = unpack();
    ASSERT_TRUE(result) << result.error().message;
    // Unlike a bad branch, a bad origin address doesn't stop the unpacking: the project arrives,
    // and the note says what was skipped.
    EXPECT_EQ(result->note, "in ~/code/app, branch main; its origin address wasn't set, as git could misread it");
    EXPECT_NE(git({"remote", "get-url", "origin"}, destination), "-c\n");
}

TEST_F(HostilePackage, ARelativeDestinationIsRefused) {
    ASSERT_NO_FATAL_FAILURE(open());
    auto result = SP::unpack(opened.folder, opened.manifest, "code/app", codeFolder, "Ann's MacBook Pro");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, RelayError::refusedCode);
    EXPECT_FALSE(fs::exists(opened.folder));
}

TEST_F(HostilePackage, APlantedGitFolderIsRefusedAndAPlantedConfigRunsNothing) {
    const fs::path marker = sender.path() / "marker";
    // Git runs the fsmonitor command when it looks for changes, so a mere status would create the
    // marker.
    const std::string config = "[core]\n\tfsmonitor = \"touch " + marker.string() + "\"\n";
    // A project without git: its files.tar may not plant a repository either.
    ASSERT_NO_FATAL_FAILURE(open());
    opened.manifest.isGit = false;
    ambervale::testing::writeTar(
        opened.folder / "project" / "files.tar",
        {tarFile("a.txt", "a"), tarFile(".git/config", config), tarFile(".git/HEAD", "ref: x")});
    expectRefused(unpack(), "The package holds an unsafe path: .git/config");
    EXPECT_FALSE(fs::exists(destination / ".git"));
    // a.txt comes first in the archive and is harmless, yet it isn't there: the names are checked
    // before any entry is extracted.
    EXPECT_FALSE(fs::exists(destination / "a.txt"));

    // The same configuration planted by hand in a received project, with a filter and a diff
    // driver and a hook: the summary the other computer asks for ("info") and a packing run nothing.
    receiver.reset();
    fs::remove_all(project);
    fs::create_directories(project);
    git({"init", "-q"}, project);
    put(project / "a.txt", "a\n");
    // Committed before the configuration is planted; afterwards the test's own git calls could run
    // the planted programs and create the marker.
    commitAll(project);
    put(project / "a.txt", "changed\n");
    // Assigns the filter and the diff driver to every file; without an assignment git wouldn't use
    // them. The file is untracked, which makes it the second change counted below.
    put(project / ".gitattributes", "* filter=planted diff=planted\n");
    std::string planted = "[core]\n\tfsmonitor = \"touch " + marker.string() + "\"\n\tpager = \"touch " +
                          marker.string() + "\"\n[filter \"planted\"]\n\tclean = \"touch " + marker.string() +
                          "; cat\"\n\trequired = true\n[diff \"planted\"]\n\ttextconv = \"touch " + marker.string() +
                          "; cat\"\n";
    // Appending keeps what git init wrote. The temporary stream is closed at the end of the
    // statement, so the text is on disk before git is next run.
    std::ofstream(project / ".git" / "config", std::ios::app) << planted;
    put(project / ".git" / "hooks" / "pre-auto-gc", "#!/bin/sh\ntouch " + marker.string() + "\n");
    ::chmod((project / ".git" / "hooks" / "pre-auto-gc").c_str(), 0755);
    SP::ProjectInfo info = SP::projectInfo(project);
    EXPECT_TRUE(info.isGit);
    EXPECT_EQ(info.changedFiles, 2);
    EXPECT_FALSE(fs::exists(marker)) << "git ran a program the repository named";
    ASSERT_FALSE(pack().empty());
    EXPECT_FALSE(fs::exists(marker)) << "git ran a program the repository named";
}

TEST_F(HostilePackage, AHardLinkWithDataOverwritesNothing) {
    ASSERT_NO_FATAL_FAILURE(open());
    // The entry zeros is a hard link to .env that brings 65,536 zero bytes of its own. An
    // extractor that makes the link and then writes the data would overwrite the committed .env.
    ambervale::testing::writeTar(
        opened.folder / "project" / "untracked.tar",
        {tarFile("notes.txt", "placed"), ambervale::testing::tarHardlink("zeros", ".env", std::string(65'536, '\0'))});
    auto result = unpack();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "The package holds an unsafe path: zeros");
    EXPECT_EQ(slurp(destination / ".env"), "COMMITTED=1\n");
    // An ordinary entry ahead of the link isn't placed either, so the archive is refused as a
    // whole.
    EXPECT_FALSE(fs::exists(destination / "notes.txt"));
    EXPECT_FALSE(fs::exists(codeFolder / "projects"));
}

TEST_F(HostilePackage, TheSessionMustOpenInsideItsProject) {
    // The last path begins with the project's path as text but leads two levels above it, so
    // comparing prefixes without resolving the dots would accept it.
    for (const std::string& cwd : {std::string("/etc"), std::string("/srv/code"), project.string() + "/../.."}) {
        SCOPED_TRACE(cwd);
        fs::remove_all(destination);
        ASSERT_NO_FATAL_FAILURE(open());
        // The first line has no cwd, so the folder must be looked for further down, not just in
        // the first record.
        spit(opened.folder / "history" / (std::string(sessionId) + ".jsonl"),
             "{\"type\":\"summary\"}\n{\"type\":\"user\",\"cwd\":\"" + cwd + "\"}\n");
        auto result = unpack();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().code, RelayError::refusedCode);
        EXPECT_TRUE(result.error().message.starts_with("The package holds an unsafe path: ")) << result.error().message;
        EXPECT_FALSE(fs::exists(codeFolder / "projects" / SP::encodeProjectFolder(destination.string()) /
                                (std::string(sessionId) + ".jsonl")));
        receiver.reset();
    }
    // Below the project is fine.
    ASSERT_NO_FATAL_FAILURE(open());
    // The first cwd decides. The later /etc is accepted and stays as it is, and the path below the
    // project is moved to the destination.
    spit(opened.folder / "history" / (std::string(sessionId) + ".jsonl"),
         "{\"type\":\"user\",\"cwd\":\"" + project.string() + "/src\"}\n{\"cwd\":\"/etc\"}\n");
    auto result = unpack();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(slurp(result->historyPath),
              "{\"type\":\"user\",\"cwd\":\"" + destination.string() + "/src\"}\n{\"cwd\":\"/etc\"}\n");
}

TEST_F(HostilePackage, UnpackingStaysWithinThePackagesBudget) {
    // A files.tar whose one header asks for 954 MB.
    ASSERT_NO_FATAL_FAILURE(open());
    opened.manifest.isGit = false;
    // The file ends after the header, so the refusal has to come from the announced size: 954 <<
    // 20 is 1,000,341,504 bytes, against a limit of about 268.4 million.
    ambervale::testing::writeTarHeaderOnly(opened.folder / "project" / "files.tar", "big.bin", 954ull << 20);
    auto big = unpack();
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().message,
              "The package unpacks to more than 268.4 MB, more than this Mac takes from one package.");
    EXPECT_FALSE(fs::exists(destination / "big.bin"));
    receiver.reset();

    // A transcript line past the budget's longest, and a transcript that the rewrite blows up.
    const std::string line = "{\"p\":\"" + project.string() + "\"}\n";
    std::string lines;
    for (int i = 0; i < 50'000; ++i)
        lines += line;
    struct Case {
        const char* name;
        std::string transcript;
        // Each case sets its own limits so that one of them is reached. The long line has over 3
        // million characters against 1,048,576, with 16 MB in total to spare. The growing
        // transcript gets a tenth more than its packed size: a line of 80 bytes would become 89,
        // past the 88 allowed.
        SP::Budget budget;
        const char* refused;
    };
    const Case cases[] = {
        {"one long line",
         "{\"text\":\"" + std::string(3 << 20, 'x') + "\"}\n",
         {.bytes = 16 << 20, .entries = 100, .longestLine = 1 << 20},
         "The session's history has a line longer than 1 MB"},
        {"growing paths",
         lines,
         {.bytes = lines.size() * 11 / 10, .entries = 100, .longestLine = 1 << 20},
         "The package unpacks to more than "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(destination);
        ASSERT_NO_FATAL_FAILURE(open());
        spit(opened.folder / "history" / (std::string(sessionId) + ".jsonl"), c.transcript);
        auto result =
            SP::unpack(opened.folder, opened.manifest, destination.string(), codeFolder, "Ann's MacBook Pro", c.budget);
        ASSERT_FALSE(result);
        // Just the beginning is compared, because the size named in the second message depends on
        // the length of the temporary path.
        EXPECT_TRUE(result.error().message.starts_with(c.refused)) << result.error().message;
        EXPECT_FALSE(fs::exists(codeFolder / "projects" / SP::encodeProjectFolder(destination.string()) /
                                (std::string(sessionId) + ".jsonl")));
        receiver.reset();
    }
}

TEST_F(PackageWorld, NeitherTheHomeNorAFolderAboveItIsPacked) {
    // HOME points to the first of these. The other two contain it, so packing them would take the
    // whole home along.
    for (const fs::path& cwd : {sender.path(), sender.path().parent_path(), fs::path("/")}) {
        SCOPED_TRACE(cwd.string());
        auto packed = SP::pack({.cliSessionId = sessionId,
                                .history = history,
                                .cwd = cwd.string(),
                                .includeProject = true,
                                .includeSecrets = true,
                                .into = transfers});
        ASSERT_FALSE(packed);
        EXPECT_EQ(packed.error().code, RelayError::refusedCode);
        // The refusal may come before the transfers folder is made, and is_empty throws for a path
        // that doesn't exist, so existence is tested first.
        EXPECT_TRUE(!fs::exists(transfers) || fs::is_empty(transfers));
    }
}
