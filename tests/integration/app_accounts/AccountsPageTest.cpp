// The Accounts page over accounts made for real: what it selects, the removal sheet's options, a
// removal with and without the Trash, refusals (the account's Claude runs; an entry written by
// another program that names the home), and the account details: warnings, rows of the default
// account, the photo's drops and chooser, and folders that are gone.

#include "AccountsWorld.h"

#include "app/widgets/accounts/AccountsPage.h"
#include "app/widgets/accounts/ProfileDetail.h"
#include "app/widgets/shared/ColorSwatches.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/SettingRow.h"
#include "app/widgets/shared/ValueText.h"
#include "core/profiles/DesktopInstances.h"
#include "core/profiles/ProfileManager.h"
#include "core/profiles/ProfileRegistry.h"
#include "core/profiles/ShellAliases.h"
#include "support/DesktopTestSupport.h"
#include "support/Grab.h"
#include "support/Wait.h"

#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMimeData>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include <spawn.h>
#include <sys/wait.h>

// Runs the accounts page, its detail pane and its removal sheet over accounts made on disk, then
// checks both what the widgets show and what is left in the registry, the folders and the Trash.
// Each test prepares accounts and edits files first, then calls makeModel(), then builds a page on
// that model. Clicks start work that lands only in settle(), so checks placed before settle() see
// the busy state and checks after it see the result. The detail tests reuse the page helper of the
// first fixture and add a stored flag that opens the details group.
extern char** environ;

using namespace ambervale;
using namespace ambervale::app;
using namespace std::chrono_literals;
using profiles::ClaudeProfile;
using profiles::NewProfileRequest;
namespace fs = std::filesystem;

namespace {

// Asks for an account with both a desktop and a code part. Tests that dereference work.desktop and
// work.code without a check depend on both flags being set here.
NewProfileRequest both(std::string name) {
    return NewProfileRequest{.name = std::move(name), .desktop = true, .code = true, .seedCodeSetup = false};
}

class AccountsPageTest : public fixtures::AccountsWorld {
protected:
    // Searches all descendants by object name and type W, and gives null when nothing matches.
    // Renaming an object in the widgets therefore breaks these tests at run time, not when they
    // are built.
    template <typename W = QWidget> static W* child(QWidget& in, const char* name) {
        return in.findChild<W*>(QString::fromUtf8(name));
    }
    // isHidden() tells whether the widget itself was hidden, so a row inside a closed or hidden
    // parent still counts as shown. A null widget counts as not shown, so an absent row and a
    // hidden row read the same.
    static bool shown(QWidget* w) { return w && !w->isHidden(); }

    // A page as the main window shows it: put on screen, its refresh landed.
    std::unique_ptr<AccountsPage> page(std::optional<std::string> selecting = std::nullopt) {
        // The page is built on *model, so makeModel() has to run before this helper. Without an id
        // the page picks its own selection.
        auto made = std::make_unique<AccountsPage>(*model, std::move(selecting));
        made->resize(780, 520);
        made->show();
        settle();
        return made;
    }
};

TEST_F(AccountsPageTest, SelectionOnShowAndTheRemoveButton) {
    world.made(both("work"));
    makeModel();
    auto first = page();
    EXPECT_EQ(first->selection(), "(default)");
    auto* minus = child<QToolButton>(*first, "accounts.remove");
    EXPECT_FALSE(minus->isEnabled()) << "the default account is never removed";
    EXPECT_EQ(minus->toolTip().contains("Remove this account from Ambervale"), true);
    EXPECT_EQ(minus->accessibleName(), "Remove Default");

    auto last = page("work");
    EXPECT_EQ(last->selection(), "work");
    EXPECT_TRUE(child<QToolButton>(*last, "accounts.remove")->isEnabled());
    ASSERT_TRUE(last->detail());
    EXPECT_EQ(last->detail()->profile().name, "work");

    auto unknown = page("gone");
    // An id that no account has stays the selection and is not swapped for the default one. There
    // is no detail pane then, so detail() is null and the "accounts.choose" widget shows in its
    // place.
    EXPECT_EQ(unknown->selection(), "gone");
    EXPECT_FALSE(unknown->detail());
    EXPECT_TRUE(shown(child(*unknown, "accounts.choose")));
    EXPECT_FALSE(child<QToolButton>(*unknown, "accounts.remove")->isEnabled());
    EXPECT_EQ(child<QToolButton>(*unknown, "accounts.remove")->accessibleName(), "Remove account");
    // The default account and work: asking for an unknown id adds no row.
    EXPECT_EQ(child<QListWidget>(*unknown, "accounts.list")->count(), 2);
}

TEST_F(AccountsPageTest, TheSheetsOptionsStartUntickedAtEveryOpening) {
    world.made(both("work"));
    makeModel();
    // In this test `shown` is the page. It hides the fixture's shown() helper, so that helper
    // can't be called by its plain name here or in the other tests that name their page this way.
    auto shown = page("work");
    shown->askToRemove();
    RemovalSheet* sheet = shown->removalSheet();
    ASSERT_TRUE(sheet);
    ambervale::testing::grab(sheet, "accounts-removal");
    EXPECT_EQ(sheet->width(), 460);
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    ASSERT_TRUE(sheet->trashDesktop() && sheet->trashCode());
    EXPECT_EQ(sheet->trashCode()->text(), "Move Claude Code's folder to the Trash (~/.claude-work)");
    // Both boxes are ticked before cancelling, so that the second opening on the same page would
    // reveal any tick carried over from the first.
    sheet->trashDesktop()->setChecked(true);
    sheet->trashCode()->setChecked(true);
    sheet->cancelButton()->click();
    // Pending events run before the check, so a close that finishes in the event loop counts as
    // well.
    QCoreApplication::processEvents();
    EXPECT_FALSE(shown->removalSheet());
    shown->askToRemove();
    ASSERT_TRUE(shown->removalSheet());
    EXPECT_FALSE(shown->removalSheet()->trashDesktop()->isChecked());
    EXPECT_FALSE(shown->removalSheet()->trashCode()->isChecked());
    EXPECT_EQ(world.stored("work").has_value(), true) << "cancelled: nothing removed";
}

TEST_F(AccountsPageTest, RemoveWithAndWithoutTheTrash) {
    struct Case {
        const char* name;
        bool trashFolders;
    } cases[] = {{"options off", false}, {"both options on", true}};
    // Both rounds use the same home and the same account name, so each one must start without
    // remains of the one before it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ClaudeProfile work = world.made(both("work"));
        const std::string launcher = work.desktop->appPath;
        const std::string data = work.desktop->dataDir;
        const std::string config = work.code->configDir;
        // With its own copy of Claude, which goes for good, not to the Trash.
        ASSERT_TRUE(profiles::ProfileManager::adoptCopy(work, world.desktop).ok());
        // The copy's path follows from the account name alone. It is checked to exist first, or
        // its absence after the removal would prove nothing.
        const fs::path copy = profiles::DesktopInstances::privateCopyPath("work");
        ASSERT_TRUE(fs::is_directory(copy));
        makeModel();
        auto shown = page("work");
        shown->askToRemove();
        RemovalSheet* sheet = shown->removalSheet();
        ASSERT_TRUE(sheet);
        sheet->trashDesktop()->setChecked(c.trashFolders);
        sheet->trashCode()->setChecked(c.trashFolders);
        sheet->removeButton()->click();
        // The click only starts the removal. These checks have to stay before settle(), while the
        // sheet is still up and waiting for the result.
        EXPECT_FALSE(sheet->removeButton()->isEnabled()) << "both buttons off while it runs";
        EXPECT_FALSE(sheet->cancelButton()->isEnabled());
        QTest::keyClick(sheet, Qt::Key_Escape);
        EXPECT_TRUE(shown->removalSheet()) << "Escape waits for the removal too";
        settle();

        EXPECT_FALSE(shown->removalSheet()) << "closed once done";
        EXPECT_EQ(shown->selection(), "(default)");
        EXPECT_FALSE(world.stored("work"));
        EXPECT_FALSE(fs::exists(launcher));
        // The map goes from the path an item had to its place in the Trash. The launcher must be
        // in it in both rounds, whatever the two options say, while the account's own copy must
        // not.
        const auto trashed = world.trashed();
        EXPECT_TRUE(trashed.contains(launcher));
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(trashed.contains(copy.string()));
        // work is the only account made here, so no managed line at all may be left in its rc
        // file.
        EXPECT_TRUE(profiles::ShellAliases::managedLines(work.code->rcPath).empty());
        // Only the data and config folders follow the options. With the options off trashFolders
        // is false, so both must still exist and be missing from the Trash; with them on it is the
        // other way round.
        EXPECT_EQ(fs::exists(data), !c.trashFolders);
        EXPECT_EQ(fs::exists(config), !c.trashFolders);
        EXPECT_EQ(trashed.contains(data), c.trashFolders);
        EXPECT_EQ(trashed.contains(config), c.trashFolders);
        if (c.trashFolders) {
            // Restorable: the Trash knows where each came from.
            const auto info = platform::FreedesktopTrash::homeTrashFolder(world.home.paths()) / "info";
            EXPECT_TRUE(fs::is_directory(trashed.at(config)));
            EXPECT_FALSE(fs::is_empty(info));
        }
        ASSERT_TRUE(shown->detail());
        EXPECT_EQ(shown->detail()->profile().id(), "(default)");
        const QString notes = child<QLabel>(*shown->detail(), "accounts.notes")->text();
        // The launcher's note comes first in both rounds, and the code folder's note appears only
        // when its option was ticked. The notes are read from the default account's details, since
        // the removed account no longer has any.
        EXPECT_TRUE(notes.startsWith("• Launcher moved to the Trash.")) << notes.toStdString();
        EXPECT_EQ(notes.contains("• Code folder moved to the Trash"), c.trashFolders);
        ambervale::testing::grab(shown.get(), c.trashFolders ? "accounts-removed-trash" : "accounts-removed");
        EXPECT_FALSE(model->lastError());
        // Clears the round for the next one, which makes work again at the same paths: first the
        // trashed items, through the map read earlier, then the Trash folder with its info
        // entries, then the data and config folders, which the round without the Trash leaves in
        // place.
        for (const auto& [from, at] : trashed)
            fs::remove_all(at);
        fs::remove_all(platform::FreedesktopTrash::homeTrashFolder(world.home.paths()));
        fs::remove_all(data);
        fs::remove_all(config);
    }
}

TEST_F(AccountsPageTest, RefusedWhileTheAccountsClaudeRuns) {
    const ClaudeProfile work = world.made(both("work"));
    makeModel();
    const std::string exe = world.sharedApp.executable().string();
    // The process is recognised by the data folder on its command line, so this must carry the
    // same path that the account stores.
    const std::string dataArg = "--user-data-dir=" + work.desktop->dataDir;
    ::setenv("AMBERVALE_STUB_LIFETIME", "30", 1);
    // posix_spawn takes pointers to non-const char, hence the casts, and the closing null marks
    // the end of the arguments.
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>(dataArg.c_str()), nullptr};
    pid_t running = -1;
    // Handing over environ passes on the AMBERVALE_STUB_LIFETIME value set just above, so the
    // setenv call has to come before the spawn.
    ASSERT_EQ(::posix_spawn(&running, exe.c_str(), nullptr, nullptr, argv, environ), 0);
    // The spawn can return before the new command line is listed among the running commands.
    // Without this wait the removal might look too early, find nothing running and go through.
    ASSERT_TRUE(ambervale::testing::waitUntil(
        [&] {
            return profiles::ProfileManager::runsWithDataDir(profiles::ProfileManager::runningCommands(),
                                                             work.desktop->dataDir);
        },
        15s));
    const auto before = world.snapshot();

    auto shown = page("work");
    shown->askToRemove();
    ASSERT_TRUE(shown->removalSheet());
    shown->removalSheet()->trashDesktop()->setChecked(true);
    shown->removalSheet()->trashCode()->setChecked(true);
    shown->removalSheet()->removeButton()->click();
    // The removal has to reach its verdict while the process is alive, so the kill comes only
    // after this. waitpid then collects the ended child.
    settle();
    ::kill(running, SIGKILL);
    ::waitpid(running, nullptr, 0);

    EXPECT_FALSE(shown->removalSheet());
    EXPECT_TRUE(world.stored("work")) << "the entry is kept";
    EXPECT_TRUE(world.trashed().empty());
    // A refused removal also moves the selection from work to the default account, and the error
    // is read from that account's details.
    EXPECT_EQ(shown->selection(), "(default)");
    ASSERT_TRUE(shown->detail());
    EXPECT_EQ(child<MarkedText>(*shown->detail(), "accounts.error")->text(), "Claude WORK is open. Quit it first.");
    (void)before;
}

TEST_F(AccountsPageTest, AnEntryWrittenByAnotherProgramThatNamesTheHomeOrTheDefaultFoldersIsRefused) {
    // As pellmoor may write it: a folder of the entry is the home itself or one of the default account's.
    struct Case {
        // `part` and `key` name the JSON member to overwrite, for example
        // entry["code"]["configDir"], and `folder` is the path put there. Only the option that
        // would trash that folder is ticked.
        const char* name;
        const char* part;
        const char* key;
        fs::path folder;
        bool trashDesktop, trashCode;
    } cases[] = {
        {"work", "code", "configDir", world.home.path(), false, true},
        {"lab", "code", "configDir", world.home.path() / ".claude", false, true},
        {"desk", "desktop", "dataDir", world.home.paths().applicationSupport("Claude"), true, false},
    };
    // The accounts add up over the rounds: since each entry is kept, the registry in the last
    // round still holds work and lab with their altered folders.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        world.made(both(c.name));
        fs::create_directories(c.folder);
        // A marker inside the named folder. If the folder were moved to the Trash, this file would
        // be gone from its place.
        ambervale::testing::spit(c.folder / "keep.txt", "kept");
        auto raw = profiles::ProfileRegistry::readRaw();
        ASSERT_EQ(raw.kind, profiles::ProfileRegistry::State::Kind::loaded);
        auto document = raw.object;
        // The entry is taken by reference, so the change lands in `document`, which is then
        // written back as the registry.
        for (auto& entry : document["profiles"])
            if (entry.value("name", "") == c.name)
                entry[c.part][c.key] = c.folder.string();
        ambervale::testing::spit(profiles::ProfileRegistry::path(), dumpPretty(document));
        // The model is made after the registry was rewritten, so that it loads the altered folder
        // and not the one the account was created with.
        makeModel();
        auto shown = page(c.name);
        shown->askToRemove();
        ASSERT_TRUE(shown->removalSheet());
        shown->removalSheet()->trashDesktop()->setChecked(c.trashDesktop);
        shown->removalSheet()->trashCode()->setChecked(c.trashCode);
        shown->removalSheet()->removeButton()->click();
        settle();
        EXPECT_TRUE(world.stored(c.name)) << "the entry is kept";
        EXPECT_TRUE(world.trashed().empty());
        EXPECT_TRUE(fs::exists(c.folder / "keep.txt"));
        ASSERT_TRUE(shown->detail());
        EXPECT_TRUE(child<MarkedText>(*shown->detail(), "accounts.error")->text().startsWith("Nothing was removed: "))
            << child<MarkedText>(*shown->detail(), "accounts.error")->text().toStdString();
    }
}

} // namespace

namespace {

// Adds access to the detail pane on top of the page helper. The pointer from details() belongs to
// the page in `holder`, so the holder must outlive each use of it, and the pointer is null when no
// account has the id.
class AccountDetailTest : public AccountsPageTest {
protected:
    // The details of `id` in a page put on screen with the "Details" group open.
    ProfileDetail* details(std::unique_ptr<AccountsPage>& holder, const std::string& id) {
        (void)defaults->set("accountDetailsOpen", true);
        // The flag is stored before this, so the page is built with the "Details" group already
        // open.
        holder = page(id);
        return holder->detail();
    }
    static SettingRow* row(ProfileDetail& detail, const char* name) { return child<SettingRow>(detail, name); }
};

TEST_F(AccountDetailTest, ASharedSignInNamesTheOtherAccountsAndTheDefaultOnesRowsAreFew) {
    const ClaudeProfile work = world.made(both("work"));
    // The same id goes into the config.json of work's data folder and into the default account's
    // folder, and that match is what the warning reports.
    const std::string signedIn = R"({"lastKnownAccountUuid": "same-account"})";
    ambervale::testing::spit(fs::path(work.desktop->dataDir) / "config.json", signedIn);
    fs::create_directories(world.home.paths().applicationSupport("Claude"));
    ambervale::testing::spit(world.home.paths().applicationSupport("Claude") / "config.json", signedIn);
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "work");
    ASSERT_TRUE(detail);
    bool named = false;
    // The warnings area may hold several labels, so the results are combined with |= and one
    // matching label is enough.
    for (auto* label : child(*detail, "accounts.warnings")->findChildren<QLabel*>())
        named |= label->text().startsWith("Signed in to the same Claude account as (default).");
    EXPECT_TRUE(named);
    EXPECT_TRUE(shown(row(*detail, "accounts.colour")));
    EXPECT_FALSE(row(*detail, "accounts.colour")->content()->isEnabled()) << "no own copy: no Dock colour";
    EXPECT_TRUE(shown(child(*detail, "accounts.copy")->findChild<QPushButton*>("create")));
    EXPECT_EQ(row(*detail, "accounts.desktop")->findChild<ValueText*>("state")->fullText(), "Closed, signed in");

    // A second page on the same model. The default account shows no colour, copy, launcher or
    // command, while its data folder row stays.
    std::unique_ptr<AccountsPage> second;
    ProfileDetail* first = details(second, "(default)");
    ASSERT_TRUE(first);
    EXPECT_FALSE(shown(row(*first, "accounts.colour")));
    EXPECT_FALSE(shown(row(*first, "accounts.copy")));
    EXPECT_FALSE(shown(child(*first, "accounts.folder.launcher")));
    EXPECT_FALSE(shown(row(*first, "accounts.code")->findChild<ValueText*>("command")));
    EXPECT_TRUE(shown(child(*first, "accounts.folder.data")));
}

TEST_F(AccountDetailTest, AnAccountWithoutStatusIsClosedAndNotSignedIn) {
    world.made(NewProfileRequest{.name = "desk", .desktop = true});
    makeModel();
    // Before the profile refresh of the page lands the model has no status for it.
    auto* fresh = new AccountsPage(*model, std::string("desk"));
    // The page is built directly because page() would call settle() and land the refresh. Nothing
    // in this test may run the event loop before the checks, or the account would get its status.
    std::unique_ptr<AccountsPage> holder(fresh);
    (void)defaults->set("accountDetailsOpen", true);
    fresh->select("desk");
    ProfileDetail* detail = fresh->detail();
    ASSERT_TRUE(detail);
    EXPECT_EQ(row(*detail, "accounts.desktop")->findChild<ValueText*>("state")->fullText(), "Closed, not signed in");
    EXPECT_FALSE(shown(row(*detail, "accounts.identity"))) << "desktop only, no identity: no account row";
    auto* copy = row(*detail, "accounts.copy");
    EXPECT_EQ(copy->findChild<ValueText*>("state")->fullText(), "None (uses the shared Claude.app)");
    EXPECT_TRUE(shown(copy->findChild<QPushButton*>("create")));
    EXPECT_FALSE(row(*detail, "accounts.colour")->content()->isEnabled()) << "no copy known: swatches off";
}

TEST_F(AccountDetailTest, DropsTakeTheFirstFileAndRefuseTheRest) {
    world.made(both("work"));
    const fs::path first = world.at("a.png");
    const fs::path second = world.at("b.png");
    // The two pictures differ in their strong channel, red 200 in the first and green 200 in the
    // second, so a single pixel tells which file was used.
    ambervale::testing::spit(first, ambervale::testing::makePNG(8, 8, 200, 10, 10));
    ambervale::testing::spit(second, ambervale::testing::makePNG(8, 8, 10, 200, 10));
    const fs::path notImage = world.at("notes.txt");
    ambervale::testing::spit(notImage, "hello");
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "work");
    auto* photo = child<PhotoRow>(*detail, "accounts.photo");
    ASSERT_TRUE(photo);

    QMimeData text;
    text.setText("just words");
    // Data without a file is turned down with false and leaves the account without a photo.
    EXPECT_FALSE(photo->take(text));
    EXPECT_FALSE(model->photo("work"));

    QMimeData two;
    two.setUrls({QUrl::fromLocalFile(QString::fromStdString(first.string())),
                 QUrl::fromLocalFile(QString::fromStdString(second.string()))});
    EXPECT_TRUE(photo->take(two));
    ASSERT_TRUE(model->photo("work"));
    // The files are 8 by 8 pixels, so a valid pixel at 128,128 also shows that the stored photo
    // was scaled up.
    EXPECT_EQ(model->photo("work")->pixelColor(128, 128).red(), 200) << "the first file is used";
    EXPECT_TRUE(shown(photo->findChild<QPushButton*>("removePhoto")));

    QMimeData other;
    other.setUrls({QUrl::fromLocalFile(QString::fromStdString(notImage.string()))});
    // True only means that the drop held a file. That the file is no image is reported through the
    // model's last error, which the pane shows too.
    EXPECT_TRUE(photo->take(other));
    EXPECT_EQ(model->lastError(), "notes.txt is not an image.");
    EXPECT_EQ(child<MarkedText>(*detail, "accounts.error")->text(), "notes.txt is not an image.");

    // "Choose…" asks through the seam, without waiting.
    photoAnswer = second;
    // The answer is set before the click because the chooser's reply comes during it: the photo is
    // checked right afterwards with no settle().
    photo->findChild<QPushButton*>("choosePhoto")->click();
    EXPECT_EQ(photoAsked, "Choose a photo for WORK");
    EXPECT_EQ(model->photo("work")->pixelColor(128, 128).green(), 200);
}

TEST_F(AccountDetailTest, CreateGivesTheAccountItsOwnCopyOfTheSharedApp) {
    const ClaudeProfile work = world.made(both("work"));
    const fs::path copyPath = profiles::DesktopInstances::privateCopyPath("work");
    // Guards the test's premise: the copy must come from the click below and not from making the
    // account.
    ASSERT_FALSE(fs::exists(copyPath));
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "work");
    ASSERT_TRUE(detail);
    auto* create = child(*detail, "accounts.copy")->findChild<QPushButton*>("create");
    ASSERT_TRUE(shown(create));
    EXPECT_FALSE(row(*detail, "accounts.colour")->content()->isEnabled());

    create->click();
    EXPECT_FALSE(create->isEnabled()) << "once at a time while it runs";
    // A click on a disabled button does nothing, so the creation runs once and the list below
    // holds three notes, not six.
    create->click();
    settle();

    EXPECT_FALSE(model->lastError()) << *model->lastError();
    EXPECT_TRUE(fs::is_directory(copyPath));
    EXPECT_EQ(model->lastNotes(), (std::vector<std::string>{
                                      "Own copy of Claude created.",
                                      "Self-updates blocked for this copy; Ambervale refreshes it when Claude updates.",
                                      "Launcher now opens the profile's own copy.",
                                  }));
    const QStringList notes = child<QLabel>(*detail, "accounts.notes")->text().split(u'\n');
    ASSERT_EQ(notes.size(), 3) << notes.join("|").toStdString();
    EXPECT_EQ(notes[0], "• Own copy of Claude created.");
    EXPECT_EQ(notes[2], "• Launcher now opens the profile's own copy.");
    // With its own copy the account can take a Dock colour, and there is nothing left to create.
    ASSERT_TRUE(holder->detail());
    // The pane is fetched again, since the page may have replaced it when the new state landed and
    // the old pointer must not be used then.
    detail = holder->detail();
    EXPECT_TRUE(row(*detail, "accounts.colour")->content()->isEnabled());
    EXPECT_FALSE(shown(child(*detail, "accounts.copy")->findChild<QPushButton*>("create")));
}

TEST_F(AccountDetailTest, AFolderThatIsGoneShowsItsPathWithTheButtonOff) {
    const ClaudeProfile work = world.made(both("work"));
    // Only the folder on disk goes; the registry still names it. That is why the row keeps its
    // path but has nothing to reveal, while the data folder's button stays on.
    fs::remove_all(work.code->configDir);
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "work");
    auto* folder = child<FolderRow>(*detail, "accounts.folder.config");
    ASSERT_TRUE(shown(folder));
    EXPECT_EQ(folder->findChild<ValueText*>("path")->fullText(), "~/.claude-work");
    EXPECT_FALSE(folder->revealButton()->isEnabled());
    EXPECT_EQ(folder->revealButton()->accessibleName(), "Show Config folder in Finder");
    EXPECT_TRUE(child<FolderRow>(*detail, "accounts.folder.data")->revealButton()->isEnabled());
}

TEST_F(AccountDetailTest, NamesAndIdentitiesFromOutsideShowLiterally) {
    world.made(both("work"));
    const std::string hostile = "<b>x</b> R&D\n\u202Eevil " + std::string(400, 'w');
    Json account = {{"oauthAccount", {{"fullName", hostile}, {"emailAddress", "a@b.c"}}}};
    ambervale::testing::spit(world.at(".claude-work/.claude.json"), dumpCompact(account));
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "work");
    auto* name = row(*detail, "accounts.identity")->findChild<QLabel*>("name");
    ASSERT_TRUE(name);
    // Plain text format makes QLabel draw the tags as characters. Left to detect the format
    // itself, it could take the name for rich text.
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_FALSE(name->text().contains(u'\n'));
    EXPECT_FALSE(name->text().contains(QChar(0x202E)));
    EXPECT_TRUE(name->text().startsWith("<b>x</b> R&D"));
}

// An entry whose name, folders and creation time another program wrote, and identities, notes and
// an error that quote them: each shows literally, and none of it widens the pane, the list or the
// removal sheet, so every value and button stays in view.
TEST_F(AccountDetailTest, OutsideTextKeepsToThePaneTheListAndTheSheet) {
    world.made(both("work"));
    const ClaudeProfile lab = world.made(both("lab"));
    const std::string hostile = "<b>x</b> R&D\n\u202Eevil " + std::string(400, 'w');
    // Signed in to the same Claude account as the default one, so both warnings name it.
    const std::string other = "<i>y</i>\n\u202E" + std::string(300, 'v');
    const std::string signedIn = R"({"lastKnownAccountUuid": "same-account"})";
    ambervale::testing::spit(fs::path(lab.desktop->dataDir) / "config.json", signedIn);
    fs::create_directories(world.home.paths().applicationSupport("Claude"));
    ambervale::testing::spit(world.home.paths().applicationSupport("Claude") / "config.json", signedIn);
    auto raw = profiles::ProfileRegistry::readRaw();
    ASSERT_EQ(raw.kind, profiles::ProfileRegistry::State::Kind::loaded);
    auto document = raw.object;
    for (auto& entry : document["profiles"]) {
        if (entry.value("name", "") == "work") {
            entry["name"] = hostile;
            // The text has a slash of its own in "</b>", so this path and the next run one level
            // deeper than the name suggests.
            entry["code"]["configDir"] = world.home.path().string() + "/" + hostile;
            entry["desktop"]["dataDir"] = world.home.path().string() + "/data " + hostile;
            entry["createdAt"] = hostile;
        }
        // The name is read again here. The entry just renamed matches neither test any more, so
        // each entry is changed at most once.
        if (entry.value("name", "") == "lab")
            entry["name"] = other;
    }
    ambervale::testing::spit(profiles::ProfileRegistry::path(), dumpPretty(document));
    ambervale::testing::spit(world.at(".claude.json"),
                             dumpCompact(Json{{"oauthAccount", {{"fullName", hostile}, {"emailAddress", hostile}}}}));
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "(default)");
    ASSERT_TRUE(detail);
    // Error and notes are set while the page is already up, and the events processed next let the
    // pane take them in before it is measured.
    model->setLastError(hostile);
    model->setLastNotes({hostile, "Command claude-work removed."});
    QCoreApplication::processEvents();
    ambervale::testing::grab(holder.get(), "accounts-outside-text");

    // Maps the inner widget's right edge into the outer one's coordinates. With the inner at x 100
    // and 300 wide, the edge is at 400, which fails for an outer width of 380. mapTo needs `outer`
    // to be an ancestor of `inner`.
    auto keepsToIts = [](QWidget* inner, QWidget* outer) {
        return inner->mapTo(outer, QPoint(inner->width(), 0)).x() <= outer->width();
    };
    auto* content = detail->findChild<QWidget*>("formContent");
    EXPECT_LE(content->minimumSizeHint().width(), detail->width());
    EXPECT_TRUE(keepsToIts(row(*detail, "accounts.desktop")->findChild<QPushButton*>("open"), detail));
    auto* name = row(*detail, "accounts.identity")->findChild<ValueText*>("name");
    // fullText() keeps the value as it came, line break included, while text() is the form drawn
    // on screen, without it.
    EXPECT_EQ(name->fullText(), QString::fromStdString(hostile));
    EXPECT_FALSE(name->text().contains(u'\n'));
    auto* error = child<MarkedText>(*detail, "accounts.error")->label();
    EXPECT_EQ(error->textFormat(), Qt::PlainText);
    EXPECT_TRUE(keepsToIts(error, detail));
    auto* warning = child(*detail, "accounts.warnings")->findChild<QLabel*>("title");
    ASSERT_TRUE(warning);
    // The line break and the override after "</i>" each become a space, which gives the two spaces
    // before the run of v.
    EXPECT_TRUE(warning->text().startsWith("Signed in to the same Claude account as <i>y</i>  vvv"))
        << warning->text().toStdString();
    EXPECT_EQ(warning->textFormat(), Qt::PlainText);
    EXPECT_TRUE(keepsToIts(warning, detail));
    auto* notes = child<QLabel>(*detail, "accounts.notes");
    EXPECT_EQ(notes->textFormat(), Qt::PlainText);
    // Two notes need one separator, so a count of 1 also shows that the line break inside the
    // first note was taken out.
    EXPECT_EQ(notes->text().count(u'\n'), 1) << "one line per note";
    EXPECT_TRUE(keepsToIts(notes, detail));

    // The other account, as the registry names it.
    auto* list = child<QListWidget>(*holder, "accounts.list");
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
    QWidget* listed = list->itemWidget(list->item(1));
    ASSERT_TRUE(listed);
    EXPECT_LE(listed->width(), list->viewport()->width());
    // An account is selected by its name, so the renamed work is reached only with the whole text,
    // line break and override included.
    holder->select(hostile);
    detail = holder->detail();
    ASSERT_TRUE(detail);
    auto* header = child<ValueText>(*detail, "accounts.header");
    EXPECT_EQ(header->textFormat(), Qt::PlainText);
    EXPECT_FALSE(header->text().contains(QChar(0x202E)));
    EXPECT_LE(detail->findChild<QWidget*>("formContent")->minimumSizeHint().width(), detail->width());
    // The row shows the first ten characters of createdAt, the length of a YYYY-MM-DD date. Of
    // this text they are "<b>x</b>", a space and "R".
    EXPECT_EQ(row(*detail, "accounts.added")->findChild<ValueText*>()->fullText(), "<b>x</b> R");

    holder->askToRemove();
    RemovalSheet* sheet = holder->removalSheet();
    ASSERT_TRUE(sheet);
    QCoreApplication::processEvents();
    ambervale::testing::grab(sheet, "accounts-removal-outside-text");
    EXPECT_EQ(sheet->width(), 460);
    for (QCheckBox* option : {sheet->trashDesktop(), sheet->trashCode()}) {
        EXPECT_LE(option->sizeHint().width(), 460 - 40) << "cut to the sheet's width";
        // The visible label is cut to fit, so the tooltip must carry the path to its very end,
        // here the run of w and the closing bracket.
        EXPECT_TRUE(option->toolTip().contains("wwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwwww)"));
        EXPECT_FALSE(option->text().contains(u'\n'));
    }
    auto* title = sheet->findChild<QLabel*>("title");
    auto* body = sheet->findChild<QLabel*>("body");
    EXPECT_LE(title->geometry().bottom(), body->geometry().top()) << "the title does not run into the text";
    EXPECT_LE(body->geometry().bottom(), sheet->trashDesktop()->geometry().top());
}

} // namespace

namespace {

// A file manager that answers as told and records what it was asked to show.
class AnsweringReveal final : public platform::FileReveal {
public:
    // Handed to the callback of each reveal. The test flips it between clicks to play a file
    // manager that took the request and one that did not.
    bool answer = false;
    std::vector<std::string> asked;
    void reveal(const std::string& path, std::function<void(bool)> done) override {
        asked.push_back(path);
        // Answers at once, within the call, and after the path was recorded, so `asked` is
        // complete when the callback runs.
        done(answer);
    }
};

TEST_F(AccountDetailTest, RevealAsksTheFileManagerAndElseOpensTheFolder) {
    const ClaudeProfile work = world.made(both("work"));
    auto reveal = std::make_shared<AnsweringReveal>();
    ambervale::testing::RecordingOpener opener;
    platform::DesktopPlatform recording{world.applets, world.entries, opener};
    // The substitutes go into the services before makeModel(), so that the model is composed with
    // them.
    services.reveal = reveal;
    // `recording` lives on the stack, so the empty deleter keeps the shared pointer from trying to
    // delete it.
    services.desktop = std::shared_ptr<const platform::DesktopPlatform>(&recording, [](const auto*) {});
    makeModel();
    std::unique_ptr<AccountsPage> holder;
    ProfileDetail* detail = details(holder, "work");
    auto* button = child<FolderRow>(*detail, "accounts.folder.config")->revealButton();
    ASSERT_TRUE(button->isEnabled());

    reveal->answer = true;
    button->click();
    settle();
    EXPECT_EQ(reveal->asked, std::vector<std::string>{work.code->configDir});
    EXPECT_TRUE(opener.requests.empty()) << "the file manager took it";

    reveal->answer = false;
    button->click();
    settle();
    ASSERT_EQ(opener.requests.size(), 1u);
    // The fallback opens the folder that contains the config folder, not the config folder itself:
    // for ~/.claude-work that is the home.
    EXPECT_EQ(opener.requests[0].target, fs::path(work.code->configDir).parent_path().string());
}

} // namespace
