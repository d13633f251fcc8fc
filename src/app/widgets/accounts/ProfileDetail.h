#pragma once
// The account details pane of the Accounts page: the account's warnings, its photo, Claude identity,
// Claude desktop and Dock colour, its Claude Code command, a "Details" group with its folders and
// private copy, and the model's last error and notes. Made for one account and updated in place
// while the model changes; the page makes a new one when another account is selected.
//
// PhotoRow and FolderRow are the pane's photo row (buttons and a badge that takes dropped images)
// and one folder with its reveal button.

#include "app/model/AppModel.h"
#include "app/viewmodels/AccountDetailContent.h"

#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QMimeData;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambervale::app {

class ColorSwatches;
class DisclosureButton;
class MarkedText;
class ProfileBadge;
class Section;
class SettingRow;
class ValueText;

class FolderRow final : public QWidget {
    Q_OBJECT

public:
    FolderRow(AppModel& model, const std::string& label, QWidget* parent = nullptr);
    // The folder shown; the reveal button is enabled when something exists at it now.
    void set(const accountdetail::Folder& folder);
    QToolButton* revealButton() const { return reveal_; }

private:
    AppModel& model_;
    ValueText* path_;
    QToolButton* reveal_;
    std::string target_;
};

class PhotoRow final : public QWidget {
    Q_OBJECT

public:
    PhotoRow(AppModel& model, const profiles::ClaudeProfile& profile, QWidget* parent = nullptr);
    void set(const profiles::ClaudeProfile& profile);
    // Whether a drag the badge takes is over it.
    bool targeted() const { return targeted_; }
    // Takes a drop as the badge does: the first URL when it is a local file, else image data.
    bool take(const QMimeData& dropped);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose();
    void setTargeted(bool on);

    AppModel& model_;
    profiles::ClaudeProfile profile_;
    QPushButton* remove_;
    QWidget* badgeFrame_;
    ProfileBadge* badge_ = nullptr;
    QWidget* ring_ = nullptr; // drawn over the badge while targeted
    bool targeted_ = false;
};

class ProfileDetail final : public QWidget {
    Q_OBJECT

public:
    ProfileDetail(AppModel& model, profiles::ClaudeProfile profile, QWidget* parent = nullptr);
    const profiles::ClaudeProfile& profile() const { return profile_; }
    // The account as the model lists it now (same id), drawn again.
    void set(const profiles::ClaudeProfile& profile);

private:
    void update();

    AppModel& model_;
    profiles::ClaudeProfile profile_;
    std::vector<std::string> warningTexts_;
    Section* warnings_;
    QVBoxLayout* warningRows_;
    ValueText* header_;
    Section* account_;
    PhotoRow* photo_;
    SettingRow* identity_;
    ValueText* identityName_;
    ValueText* identitySummary_;
    SettingRow* desktop_;
    ValueText* desktopState_;
    QPushButton* desktopButton_;
    SettingRow* colour_;
    ColorSwatches* swatches_;
    SettingRow* code_;
    ValueText* command_;
    DisclosureButton* detailsToggle_;
    QWidget* details_;
    FolderRow* dataFolder_;
    SettingRow* copy_;
    ValueText* copyText_;
    QPushButton* create_;
    FolderRow* launcher_;
    FolderRow* configFolder_;
    FolderRow* gitHub_;
    SettingRow* added_;
    ValueText* addedText_;
    MarkedText* error_;
    QLabel* notes_;
    bool adopting_ = false;
};

} // namespace ambervale::app
