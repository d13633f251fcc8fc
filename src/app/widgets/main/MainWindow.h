#pragma once
// The main window's content: a sidebar of the five sections, each with its teal symbol and its
// badge (none at 0), and the page of the selected section beside it. The selection is the model's
// mainSection: the sidebar follows it, a click sets it only when it changes, and the sidebar is
// never left without a selection. The page is built anew each time its section is selected, so
// its own state starts over; while it shows, it updates itself in place. Each time the window is
// put on screen (not when it merely comes back from being minimised) the profiles are re-read.
// GUI thread only.

#include "app/model/AppModel.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QListWidget;
class QSplitter;
class QVBoxLayout;

namespace ambervale::app {

class MainWindow final : public QWidget {
    Q_OBJECT

public:
    // Makes the page of a section; the pages of the Part's table unless a test gives its own.
    using PageMaker = std::function<QWidget*(MainSection, AppModel&)>;
    static QWidget* defaultPage(MainSection section, AppModel& model);

    explicit MainWindow(AppModel& model, PageMaker pages = defaultPage, QWidget* parent = nullptr);

    // The badge of a section's sidebar row: the unread inbox messages for Sessions, the accounts
    // with plugins waiting for approval for Plugins, 0 otherwise.
    int badge(MainSection section) const;
    QListWidget* sidebar() const { return sidebar_; }
    // The page that shows now.
    QWidget* page() const { return page_; }
    MainSection shownSection() const { return shown_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void follow();
    void showPage(MainSection section);
    void updateBadges();
    void pickRow(int row);

    AppModel& model_;
    PageMaker pages_;
    QSplitter* split_;
    QListWidget* sidebar_;
    QWidget* detail_;
    QVBoxLayout* detailLayout_;
    QPointer<QWidget> page_;
    MainSection shown_ = MainSection::accounts;
    bool built_ = false;
};

} // namespace ambervale::app
