/*
 * Builds the About page once, in the constructor, as a single centred column running from the icon
 * down to the independence note. Nothing here listens to the model, so what the page shows is
 * fixed when it is made. Control leaves the page in two ways: a link button works out its page's
 * address when clicked and hands it to the model to open, and the welcome button asks the model to
 * show that window. Both go through the model reference, so the model must outlive the page.
 */
#include "app/widgets/settings/AboutTab.h"

#include "app/model/AppModel.h"
#include "app/services/links/WebPages.h"
#include "app/viewmodels/SettingsContent.h"
#include "app/widgets/shared/AppIcon.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <string>

namespace ambervale::app {

namespace {

// Returns the label it was given, so a label can be made, centred and stored or added in one
// expression.
QLabel* centred(QLabel* label) {
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// A link-styled button that opens a web page in the default browser.
QPushButton* linkButton(AppModel& model, const QString& title, std::string (*page)(const InfoValues&),
                        QWidget* parent) {
    auto* link = plainButton(title, parent);
    link->setFlat(true);
    link->setCursor(Qt::PointingHandCursor);
    setForeground(link, ColorRole::teal);
    // The page function is called at the click, not here, so the address comes from the
    // information values of that moment. The link is also the connection's context object, which
    // ends the connection when the button is destroyed.
    QObject::connect(link, &QPushButton::clicked, link,
                     [&model, page] { model.open(page(model.services().information)); });
    return link;
}

} // namespace

AboutTab::AboutTab(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("settings.about"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(10);

    auto* icon = new QLabel(this);
    icon->setPixmap(applicationIcon(84, devicePixelRatioF()));
    icon->setAlignment(Qt::AlignHCenter);
    icon->setAccessibleName(QString());
    column->addWidget(icon);

    QLabel* name = centred(plainLabel("Ambervale", this));
    name->setFont(withWeight(textFont(TextStyle::title), QFont::DemiBold));
    column->addWidget(name);

    // Read from the application's information once; the label is kept in a member for
    // versionLabel(), not for later updates.
    version_ = centred(plainLabel(QStringLiteral("Version ") + QString::fromStdString(settings::aboutVersion(
                                                                   model.information("CFBundleShortVersionString"))),
                                  this));
    version_->setObjectName(QStringLiteral("settings.about.version"));
    setForeground(version_, ColorRole::secondary);
    column->addWidget(version_);

    column->addWidget(centred(plainLabel("All your Claude accounts, working together.", this)));

    auto* links = new QWidget(this);
    auto* line = new QHBoxLayout(links);
    line->setContentsMargins(0, 6, 0, 0);
    line->setSpacing(16);
    // This stretch and the equal one after the buttons share the spare width, which keeps the
    // links in the middle.
    line->addStretch(1);
    // The table's order is the order on screen. Each title serves twice, as the button's text and,
    // in lower case, as the end of its object name: "Guide" becomes settings.about.guide.
    // Rewording a title therefore renames the object too.
    const struct {
        const char* title;
        std::string (*page)(const InfoValues&);
    } pages[] = {{"Website", WebPages::home},
                 {"Guide", WebPages::guide},
                 {"Privacy", WebPages::privacy},
                 {"Terms", WebPages::terms},
                 {"Support", WebPages::support}};
    for (const auto& page : pages) {
        auto* link = linkButton(model, QString::fromUtf8(page.title), page.page, links);
        link->setObjectName(QStringLiteral("settings.about.") + QString::fromUtf8(page.title).toLower());
        line->addWidget(link);
    }
    line->addStretch(1);
    column->addWidget(links);

    auto* welcome = plainButton(QStringLiteral("Show Welcome\u2026"), this);
    welcome->setObjectName(QStringLiteral("settings.about.welcome"));
    auto* welcomeRow = new QHBoxLayout;
    welcomeRow->setContentsMargins(0, 6, 0, 0);
    welcomeRow->addStretch(1);
    welcomeRow->addWidget(welcome);
    welcomeRow->addStretch(1);
    column->addLayout(welcomeRow);
    connect(welcome, &QPushButton::clicked, this, [this] { model_.show("welcome"); });

    // Takes up the spare height, so the note stays at the bottom of the tab.
    column->addStretch(1);
    QLabel* note = centred(plainLabel("Ambervale works with Claude. It is an independent, unofficial app, not made by, "
                                      "affiliated with or endorsed by Anthropic.",
                                      this));
    note->setWordWrap(true);
    note->setFont(textFont(TextStyle::caption));
    setForeground(note, ColorRole::secondary);
    column->addWidget(note);
}

} // namespace ambervale::app
