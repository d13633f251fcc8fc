// The notification settings: switches bound to their user defaults, the details hidden while
// notifications are off, one account switch per account with a Claude Code side.

#include "support/AppModelFixture.h"

#include "app/model/NotifyPrefs.h"
#include "app/widgets/settings/NotificationSections.h"
#include "core/profiles/ProfileRegistry.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

using namespace ambervale;
using namespace ambervale::app;

namespace {

// Builds the notification settings over a model and checks them against the user defaults in both
// directions. Values stored before the sections are made must show in the switches, and a switch
// that is changed must write its value at once. SetUp registers one account with just a Claude
// Code side and one with just a desktop side, so that the account rows have a case to show and a
// case to leave out.
class NotificationSectionsTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override {
        profiles::ClaudeProfile code;
        code.name = "research";
        code.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-research").string()};
        profiles::ClaudeProfile desktopOnly;
        desktopOnly.name = "design";
        desktopOnly.desktop = profiles::ClaudeProfile::Desktop{.dataDir = (home.path() / "Claude-Design").string()};
        ASSERT_TRUE(profiles::ProfileRegistry::add(code).ok());
        ASSERT_TRUE(profiles::ProfileRegistry::add(desktopOnly).ok());
    }
};

TEST_F(NotificationSectionsTest, SwitchesWriteTheirDefaultsAndOffHidesTheRest) {
    // Stored before the sections are built, because this checks the state they start with. The
    // other keys stay absent.
    ASSERT_TRUE(defaults->set(NotifyPrefs::waitingKey, false).ok());
    auto model = makeModel();
    NotificationSections sections(*model);
    EXPECT_TRUE(sections.enabledSwitch()->isChecked()) << "absent counts as on";
    EXPECT_FALSE(sections.waitingSwitch()->isChecked());
    EXPECT_TRUE(sections.detailsShown());

    sections.finishedSwitch()->setChecked(false);
    sections.skipFrontSwitch()->setChecked(false);
    EXPECT_FALSE(NotifyPrefs::finished(*defaults));
    EXPECT_FALSE(NotifyPrefs::skipFront(*defaults));

    sections.enabledSwitch()->setChecked(false);
    EXPECT_FALSE(NotifyPrefs::enabled(*defaults));
    EXPECT_FALSE(sections.detailsShown()) << "the test button is out of reach while notifications are off";
    EXPECT_FALSE(NotifyPrefs::finished(*defaults)) << "the other switches keep their stored values";
    sections.enabledSwitch()->setChecked(true);
    EXPECT_TRUE(sections.detailsShown());

    // The model may already have work queued, so the count is compared with the one from before
    // the click and not with a fixed number.
    const auto before = scheduler->pendingBackground();
    sections.testButton()->click();
    EXPECT_EQ(scheduler->pendingBackground(), before + 1) << "the test notifications scan the registries";
}

TEST_F(NotificationSectionsTest, OneSwitchPerClaudeCodeAccountStoresTheMutedIds) {
    // The stored list has the muted accounts, so a switch is the reverse of it: "research" in the
    // list means its switch is off.
    ASSERT_TRUE(defaults->set(NotifyPrefs::mutedKey, Json::array({"research"})).ok());
    auto model = makeModel();
    NotificationSections sections(*model);
    // SetUp doesn't register this account; the default one is there without an entry.
    ASSERT_TRUE(sections.accountSwitch("(default)"));
    ASSERT_TRUE(sections.accountSwitch("research"));
    EXPECT_FALSE(sections.accountSwitch("design")) << "no Claude Code side, no row";
    EXPECT_TRUE(sections.accountSwitch("(default)")->isChecked());
    EXPECT_FALSE(sections.accountSwitch("research")->isChecked());

    sections.accountSwitch("(default)")->setChecked(false);
    // Switching an account off adds its id and keeps those already stored; switching it on again
    // takes out just its own.
    EXPECT_EQ(NotifyPrefs::muted(*defaults), (std::set<std::string>{"(default)", "research"}));
    sections.accountSwitch("research")->setChecked(true);
    EXPECT_EQ(NotifyPrefs::muted(*defaults), std::set<std::string>{"(default)"});
}

TEST_F(NotificationSectionsTest, AnAccountNameWrittenByAnotherProgramShowsAsItIs) {
    // The registry is shared with pellmoor: a name need not follow our naming rules.
    profiles::ClaudeProfile odd;
    // The tags would vanish if the label read the name as rich text, and the ampersand would be
    // lost if it were read as a shortcut.
    odd.name = "<b>r&d</b>";
    odd.code = profiles::ClaudeProfile::Code{.configDir = (home.path() / ".claude-odd").string()};
    ASSERT_TRUE(profiles::ProfileRegistry::add(odd).ok());
    auto model = makeModel();
    NotificationSections sections(*model);
    QCheckBox* box = sections.accountSwitch("<b>r&d</b>");
    ASSERT_TRUE(box);
    QLabel* name = nullptr;
    // The name label has no object name to look for, so it is found as the label in the row that
    // has text; empty ones are passed over.
    for (QLabel* label : box->parentWidget()->findChildren<QLabel*>())
        if (!label->text().isEmpty())
            name = label;
    ASSERT_TRUE(name);
    // Compared with displayName() and not with the raw name, since that is the form the row is
    // meant to show.
    EXPECT_EQ(name->text().toStdString(), odd.displayName());
    EXPECT_EQ(name->textFormat(), Qt::PlainText);
    EXPECT_EQ(name->buddy(), nullptr) << "a buddy takes & for a shortcut";
}

} // namespace
