#pragma once
// The add-account window's content: a name, the parts and options of the new account, its Dock
// colour and a preview of the folders and command it gets; "Add Account" makes it off the GUI thread,
// once at a time, and the window then says whether it is signed in, lists what was done and offers
// to open it. OptionToggle and PathRow are its option and preview rows.

#include "app/model/AppModel.h"
#include "app/viewmodels/NewProfileContent.h"

#include <QCheckBox>
#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace ambervale::app {

class ColorSwatches;
class DisclosureButton;
class MarkedText;
class SettingRow;
class ValueText;

// A switch whose label is a title and, under it, a wrapping detail.
class OptionToggle final : public QWidget {
    Q_OBJECT

public:
    OptionToggle(const std::string& title, const std::string& detail, QWidget* parent = nullptr);
    QCheckBox* box() const { return box_; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QCheckBox* box_;
};

// A labelled path, shortened with "~", cut in the middle, selectable.
class PathRow final : public QWidget {
    Q_OBJECT

public:
    PathRow(const std::string& label, QWidget* parent = nullptr);
    void setPath(const std::string& path);
    ValueText* value() const { return value_; }

private:
    ValueText* value_;
};

class NewProfileView final : public QWidget {
    Q_OBJECT

public:
    explicit NewProfileView(AppModel& model, QWidget* parent = nullptr);

    // The creation steps: nothing without a usable name and a part, or while one runs.
    void create();
    // Back to the initial state, then the window closes; nothing while a creation runs.
    void close();

    const profiles::NewProfileRequest& request() const { return request_; }
    bool creating() const { return creating_; }
    const std::optional<std::string>& created() const { return created_; }
    bool optionsOpen() const { return options_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void setRequest(profiles::NewProfileRequest request);
    void setOptionsOpen(bool open);
    void update();
    void updateForm();
    void updateDone(const profiles::ClaudeProfile& profile);
    void showPage(QWidget* page);

    AppModel& model_;
    profiles::NewProfileRequest request_ = newprofile::initialRequest();
    std::optional<std::string> created_;
    bool options_ = false;
    bool creating_ = false;
    std::uint64_t creations_ = 0; // the number of the newest creation started

    // Form page.
    QWidget* form_;
    QWidget* fields_;
    QLineEdit* name_;
    MarkedText* problem_;
    QLabel* hint_;
    SettingRow* colourRow_;
    ColorSwatches* swatches_;
    DisclosureButton* optionsToggle_;
    QWidget* optionsBody_;
    std::map<newprofile::Option, OptionToggle*> toggles_;
    MarkedText* connectorWarning_;
    QWidget* preview_;
    QVBoxLayout* previewRows_;
    std::map<std::string, PathRow*> paths_;
    MarkedText* error_;
    QPushButton* cancel_;
    QPushButton* add_;
    // Done page.
    QWidget* done_;
    QLabel* doneTitle_;
    QLabel* doneLead_;
    QLabel* googleNote_;
    QLabel* notes_;
    QPushButton* closeButton_;
    QPushButton* openButton_;
    bool opensDesktop_ = false;
};

} // namespace ambervale::app
