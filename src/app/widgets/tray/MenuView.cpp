/*
 * Builds the tray panel's content from the model as a fresh widget tree and swaps it for the
 * previous one; nothing is updated in place, so a pointer to one of its widgets must not be kept
 * across a rebuild. Changes in the model, the updater and the plugin board schedule a rebuild, and
 * those arriving in one turn of the event loop share it. The add methods each append a section to
 * the column, in the order rebuild calls them. Clicks go through command, which closes the panel
 * first, except for the messaging switch and the trusting of versions.
 */
#include "app/widgets/tray/MenuView.h"

#include "app/services/links/WebPages.h"
#include "app/services/plugins/PluginBoard.h"
#include "app/services/updates/Updater.h"
#include "app/viewmodels/MenuContent.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/shared/ProfileColor.h"
#include "core/profiles/ProfileLaunchers.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPushButton>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

const QColor orange(255, 149, 0);
const QColor red(255, 59, 48);

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A label that wraps and shows at most `lines` lines.
QLabel* wrappedLabel(const std::string& text, int lines, QWidget* parent) {
    auto* label = plainLabel(text, parent);
    label->setWordWrap(true);
    // With zero the text may take as many lines as it needs. Otherwise the height is capped, with
    // two pixels to spare: a line spacing of 16 and two lines give 34, and further lines are cut
    // off.
    if (lines > 0)
        label->setMaximumHeight(label->fontMetrics().lineSpacing() * lines + 2);
    return label;
}

} // namespace

// addFooter builds object names from these, such as "footer:quit", so changing one changes the
// name by which its entry is found.
const char* commandName(menu::FooterItem::Command command) {
    using Command = menu::FooterItem::Command;
    switch (command) {
    case Command::plugins:
        return "plugins";
    case Command::doctor:
        return "doctor";
    case Command::open:
        return "open";
    case Command::settings:
        return "settings";
    case Command::quit:
        return "quit";
    }
    return "";
}

// The returned functions hold references, not copies: the model and the actions must outlive them.
// MenuView passes its own member, which lives as long as the entries that use it. The show
// callback has to be set, while openSettings may be empty.
std::function<void()> footerAction(AppModel& model, const MenuActions& actions, menu::FooterItem::Command command) {
    using Command = menu::FooterItem::Command;
    switch (command) {
    case Command::plugins:
        return [&actions] { actions.show("plugins"); };
    case Command::doctor:
        return [&actions] { actions.show("doctor"); };
    case Command::open:
        return [&actions] { actions.show("accounts"); };
    case Command::settings:
        return [&model, &actions] {
            // The tab is chosen before the window is asked for, and set only when it differs from
            // the current one.
            if (model.settingsTab() != SettingsTab::general)
                model.setSettingsTab(SettingsTab::general);
            if (actions.openSettings)
                actions.openSettings();
        };
    case Command::quit:
        return [&model] { model.quit(); };
    }
    return [] {};
}

// Connects the callbacks to the model, which they capture by reference and which must therefore
// outlive them. closePanel does nothing here; MenuPanel puts its own in its place.
MenuActions MenuActions::forModel(AppModel& model) {
    MenuActions actions;
    actions.closePanel = [] {};
    actions.show = [&model](const std::string& id) { model.show(id); };
    actions.openDesktop = [&model](const profiles::ClaudeProfile& profile) { model.openDesktop(profile); };
    actions.openTerminal = [&model](const profiles::ClaudeProfile& profile) -> Result<void> {
        // This error reaches the user through MenuView::openTerminal, which stores its message as
        // the model's last error, one of the inputs of the notice.
        if (!model.desktop())
            return Error("The desktop services are not available.");
        return profiles::ProfileManager::openTerminal(profile, std::nullopt, std::nullopt, *model.desktop());
    };
    actions.openSettings = [&model] { model.openWindow("settings"); };
    actions.openURL = [&model](const std::string& url) { model.open(url); };
    return actions;
}

MenuView::MenuView(AppModel& model, MenuActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    setObjectName("menuView");
    setFixedWidth(panelWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Which field changed does not matter, as the whole content is built anew. With this as the
    // context, the connection ends with the view.
    connect(&model_, &AppModel::changed, this, [this](AppModel::Field) { scheduleRebuild(); });
    connect(&model_.updater(), &Updater::changed, this, [this] { scheduleRebuild(); });
    connect(&model_.plugins(), &PluginBoard::changed, this, [this] { scheduleRebuild(); });
    // Built at once, because MenuPanel's constructor takes its first size from this view's size
    // hint.
    rebuild();
}

// Merges requests: the first one starts a timer for the next turn and the others find the flag
// set. If openAt calls rebuild directly in between, that clears the flag and the timer does
// nothing when it fires. The delay also means that a signal raised inside a click handler does not
// replace the clicked widget during that handler.
void MenuView::scheduleRebuild() {
    if (rebuildPending_)
        return;
    rebuildPending_ = true;
    QTimer::singleShot(0, this, [this] {
        if (rebuildPending_)
            rebuild();
    });
}

// Called from the panel's showEvent, so every showing asks the model to refresh its profiles.
void MenuView::appeared() {
    model_.refreshProfiles(true);
}

// The panel is closed before the action runs, so a window that the action opens comes after the
// panel has gone. Either callback may be empty.
void MenuView::command(std::function<void()> action) {
    if (actions_.closePanel)
        actions_.closePanel();
    if (action)
        action();
}

void MenuView::rebuild() {
    // Cleared first, so a change signalled while the content is being built schedules another
    // rebuild and is not lost.
    rebuildPending_ = false;
    if (content_) {
        // Out of the tree at once (lookups and layout see only the new content); deleted later, as
        // this may run while one of its buttons is still handling its click.
        content_->hide();
        content_->setParent(nullptr);
        content_->deleteLater();
    }
    content_ = new QWidget(this);
    content_->setFixedWidth(panelWidth);
    auto* column = new QVBoxLayout(content_);
    column->setContentsMargins(5, 5, 5, 5);
    column->setSpacing(6);
    // The layout sets the content's minimum and maximum size from its own rows, so the height
    // follows the sections that were added.
    column->setSizeConstraint(QLayout::SetMinAndMaxSize);

    addHeader(column);
    addUpdateRow(column);
    addNotice(column);
    // This divider and the two below are there in any case. The update row and the inbox may be
    // missing, so they bring their own.
    column->addWidget(menuDivider(content_));
    addAccounts(column);
    column->addWidget(menuDivider(content_));
    addSessions(column);
    addInbox(column);
    column->addWidget(menuDivider(content_));
    addFooter(column);

    layout()->addWidget(content_);
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    content_->show();
    // The view takes its new size before the signal goes out, since the panel answers by reading
    // the size hint.
    adjustSize();
    emit contentResized();
}

// Adds the title over the status line, with the messaging switch at the right. The texts have the
// stretch, so they take the width the switch leaves, and a long status wraps to two lines at most.
void MenuView::addHeader(QVBoxLayout* column) {
    auto* header = new QWidget(content_);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(10);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* title = plainLabel(std::string("Ambervale"), header);
    makeSemibold(title);
    texts->addWidget(title);
    auto* statusLine = new QHBoxLayout();
    statusLine->setSpacing(5);
    const auto& status = model_.snapshot().status;
    if (menu::showsWarningMark(status)) {
        auto* mark = symbolLabel(Symbol::warningFill, orange, 12, header);
        mark->setObjectName("statusMark");
        statusLine->addWidget(mark, 0, Qt::AlignTop);
    }
    auto* statusText = wrappedLabel(menu::statusText(status), 2, header);
    statusText->setObjectName("status");
    makeCallout(statusText);
    makeSecondary(statusText);
    statusLine->addWidget(statusText, 1);
    texts->addLayout(statusLine);
    row->addLayout(texts, 1);

    auto* toggle = new QCheckBox(header);
    toggle->setObjectName("messagingSwitch");
    toggle->setAccessibleName("Sessions can message each other");
    const bool on = model_.config().enabled;
    // Set before the signal is connected; otherwise building a header with the switch on would
    // itself write the configuration.
    toggle->setChecked(on);
    toggle->setToolTip(qs(menu::switchTooltip(on)));
    // The configuration is copied, changed in one field and handed back whole, so the other
    // settings stay as they are. It is saved after the model has taken it. This does not go
    // through command, so the panel stays open.
    connect(toggle, &QCheckBox::toggled, this, [this](bool value) {
        auto config = model_.config();
        config.enabled = value;
        model_.setConfig(std::move(config));
        model_.persist();
    });
    row->addWidget(toggle, 0, Qt::AlignVCenter);
    column->addWidget(header);
}

// Adds a row when there is an update to offer. Two sources feed the choice: the updater's state,
// whose version counts only while its kind is available, and a found update, which can exist in
// other states too. With neither chosen by updateOffer, the section adds nothing, not even its
// divider.
void MenuView::addUpdateRow(QVBoxLayout* column) {
    const Updater& updater = model_.updater();
    const bool available = updater.state().kind == Updater::State::Kind::available;
    std::optional<menu::UpdateOffer> found;
    if (updater.found())
        found = menu::UpdateOffer{.version = updater.found()->version, .ready = updater.found()->ready};
    const auto offer = menu::updateOffer(available ? std::optional(updater.state().version) : std::nullopt, found);
    if (!offer)
        return;
    column->addWidget(menuDivider(content_));
    const auto texts = menu::updateRowTexts(*offer);
    auto* row = new MenuRow(8, 4, 6, content_);
    row->setObjectName("updateRow");
    // The row is one button made of several labels, so its accessible name joins title and line
    // into a single text.
    row->setAccessibleName(qs(texts.title + ", " + texts.line));
    row->row()->addWidget(symbolLabel(Symbol::downloadFill, Zadazur::teal(), 32, row));
    auto* lines = new QVBoxLayout();
    lines->setSpacing(1);
    lines->addWidget(plainLabel(texts.title, row));
    auto* version = plainLabel(texts.line, row);
    makeCallout(version);
    makeSecondary(version);
    lines->addWidget(version);
    row->row()->addLayout(lines, 1);
    row->row()->addWidget(menuPill(texts.pill, 11, 4, false, row));
    connect(row, &QAbstractButton::clicked, this, [this] {
        command([this] {
            // A restart waiting for the installer is not offered on this platform: the updater's
            // action installs the available release, else checks at the user's request.
            model_.updater().runUpdateAction();
        });
    });
    column->addWidget(row);
}

// Collects what could need the user's attention and lets menu::notice choose; at most one notice
// is shown. One with a button becomes a tinted box, one without becomes a symbol beside its text.
void MenuView::addNotice(QVBoxLayout* column) {
    std::vector<std::string> untrusted;
    for (const auto& entry : model_.snapshot().untrustedVersions)
        untrusted.push_back(entry.text());
    menu::NoticeInputs in{
        .status = model_.snapshot().status,
        .untrustedVersions = std::move(untrusted),
        .lastError = model_.lastError(),
        .warnings = model_.warnings(),
        .claudeAppInstalled = model_.claudeAppInstalled(),
        .claudeCLIInstalled = model_.claudeCLIInstalled(),
        .updateDownloading = model_.updater().state().kind == Updater::State::Kind::downloading,
        .accounts = model_.profiles().size(),
    };
    const auto notice = menu::notice(in);
    if (!notice)
        return;
    using Kind = menu::Notice::Kind;
    if (notice->button) {
        // A box: the text over a small button, on a tinted rounded background.
        const QColor color = notice->kind == Kind::untrustedVersions ? orange : Zadazur::teal();
        auto* holder = new QWidget(content_);
        auto* outer = new QHBoxLayout(holder);
        outer->setContentsMargins(5, 0, 5, 0);
        auto* box = new QFrame(holder);
        box->setObjectName("notice");
        // The selector names the object because QLabel derives from QFrame: a rule for QFrame
        // alone would also give the text inside its own background. The alpha of 31 out of 255 is
        // about 12 %.
        box->setStyleSheet(QStringLiteral("QFrame#notice { background: rgba(%1, %2, %3, 31); border-radius: 8px; }")
                               .arg(color.red())
                               .arg(color.green())
                               .arg(color.blue()));
        auto* inner = new QVBoxLayout(box);
        inner->setContentsMargins(8, 8, 8, 8);
        inner->setSpacing(6);
        auto* text = wrappedLabel(notice->text, 0, box);
        text->setObjectName("noticeText");
        makeCallout(text);
        inner->addWidget(text);
        auto* button = new QPushButton(qs(*notice->button), box);
        button->setObjectName("noticeButton");
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        inner->addWidget(button, 0, Qt::AlignLeft);
        outer->addWidget(box);
        // The kind is copied into the handler, as the notice is a local value that is gone by the
        // time of the click.
        connect(button, &QPushButton::clicked, this, [this, kind = notice->kind] {
            switch (kind) {
            case Kind::untrustedVersions:
                model_.trustCurrentVersions(); // leaves the panel open
                break;
            case Kind::claudeMissing:
                command([this] { actions_.openURL(WebPages::claudeDownload(model_.services().information)); });
                break;
            case Kind::addAccount:
                command([this] { actions_.show("new-profile"); });
                break;
            default:
                break;
            }
        });
        column->addWidget(holder);
        return;
    }
    // A label: a tinted symbol beside the text.
    auto* box = new QWidget(content_);
    box->setObjectName("notice");
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(5);
    // Kinds other than error and warning get the download symbol, in the plain text colour.
    const Symbol symbol = notice->kind == Kind::error     ? Symbol::errorFill
                          : notice->kind == Kind::warning ? Symbol::warningFill
                                                          : Symbol::download;
    const QColor color = notice->kind == Kind::error     ? red
                         : notice->kind == Kind::warning ? orange
                                                         : palette().color(QPalette::WindowText);
    row->addWidget(symbolLabel(symbol, color, 13, box), 0, Qt::AlignTop);
    // An error text can be long, so it is held to three lines; other notices are shown whole.
    auto* text = wrappedLabel(notice->text, notice->kind == Kind::error ? 3 : 0, box);
    text->setObjectName("noticeText");
    makeCallout(text);
    row->addWidget(text, 1);
    column->addWidget(box);
}

// Runs after command has closed the panel, so a failure is stored in the model, from where a later
// build can show it as a notice. A success removes an earlier error, and the setter is left alone
// when there is none.
void MenuView::openTerminal(const profiles::ClaudeProfile& profile) {
    auto opened = actions_.openTerminal ? actions_.openTerminal(profile) : Result<void>();
    if (!opened.ok())
        model_.setLastError(opened.error().message);
    else if (model_.lastError())
        model_.setLastError(std::nullopt);
}

// Adds one line per profile: a wide row that opens the account and, where rowFace asks for it, a
// small terminal button. The texts, the enabled states and the choice between desktop and terminal
// come from rowFace; this method gathers its inputs and connects the result.
void MenuView::addAccounts(QVBoxLayout* column) {
    auto* holder = new QWidget(content_);
    auto* rows = new QVBoxLayout(holder);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    const auto& profiles = model_.profiles();
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        const auto& profile = profiles[i];
        const std::string id = profile.id();
        // Account and status keep their defaults when the model has no entry for the profile, so a
        // profile gets its row before these have been read.
        menu::RowInputs in{.profile = profile};
        if (auto it = model_.accounts().find(id); it != model_.accounts().end())
            in.account = it->second;
        if (auto it = model_.statuses().find(id); it != model_.statuses().end())
            in.status = it->second;
        in.hasDesktop = model_.claudeAppInstalled();
        in.hasCode = model_.claudeCLIInstalled();
        const std::string sessionsDir = profile.sessionsDir().value_or("");
        // Sessions are counted only when the configuration has an account for this profile's
        // sessions directory; otherwise the input keeps its default.
        if (const auto* account = model_.config().account(sessionsDir))
            in.sessions = int(model_.sessions(*account).size());
        in.number = menu::rowNumber(i);
        const auto face = menu::rowFace(in);

        auto* line = new QWidget(holder);
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(2);

        auto* main = new MenuRow(8, 4, 8, line);
        main->setObjectName(qs("profileRow:" + id));
        main->row()->addWidget(
            new ProfileBadge(profile, in.account, model_.photo(id), 32, in.status.desktopRunning, main));
        auto* texts = new QVBoxLayout();
        texts->setSpacing(1);
        auto* name = plainLabel(face.name, main);
        name->setObjectName("name");
        texts->addWidget(name);
        auto* subtitle = plainLabel(face.subtitle, main);
        subtitle->setObjectName("subtitle");
        makeCallout(subtitle);
        makeSecondary(subtitle);
        texts->addWidget(subtitle);
        main->row()->addLayout(texts, 1);
        main->row()->addSpacing(4);
        if (!face.shortcutText.empty()) {
            auto* shortcut = plainLabel(face.shortcutText, main);
            shortcut->setObjectName("shortcut");
            makeCallout(shortcut);
            makeSecondary(shortcut, 0.4);
            main->row()->addWidget(shortcut);
        }
        main->setEnabled(face.canOpen);
        main->setToolTip(plainToolTip(face.tooltip));
        main->setAccessibleName(qs(face.accessibleName));
        main->setAccessibleDescription(qs(face.accessibleHint));
        // The profile is copied, since the model's list may change while this row still exists.
        // The click and the keyboard shortcut share this function and so do the same thing.
        auto open = [this, profile, opensDesktop = face.opensDesktop] {
            command([this, profile, opensDesktop] {
                if (opensDesktop) {
                    if (actions_.openDesktop)
                        actions_.openDesktop(profile);
                } else {
                    openTerminal(profile);
                }
            });
        };
        connect(main, &QAbstractButton::clicked, this, open);
        // A disabled row sends no clicks, but the shortcut belongs to the content and not to the
        // row, so canOpen has to be tested here as well.
        if (in.number && face.canOpen) {
            // The digit keys have consecutive codes, so number 3 gives Key_0 + 3 = Key_3 and thus
            // Ctrl+3; the number must be a single digit. With the content as its parent the
            // shortcut goes away at the next rebuild. Two active shortcuts with the same keys
            // would be ambiguous to Qt, and neither would be activated.
            auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + *in.number)), content_);
            connect(shortcut, &QShortcut::activated, this, open);
        }
        lineLayout->addWidget(main, 1);

        if (face.terminalButton) {
            auto* terminal = new QPushButton(line);
            terminal->setObjectName(qs("terminalButton:" + id));
            terminal->setFlat(true);
            terminal->setFixedSize(28, 28);
            auto* icon = symbolLabel(Symbol::terminal, palette().color(QPalette::WindowText), 18, terminal);
            // Centres the symbol by hand, as the button has no layout: (28 - 18) / 2 = 5.
            icon->move(5, 5);
            // The symbol is a child widget lying over the button; without this the mouse would
            // meet the label first and not the button.
            icon->setAttribute(Qt::WA_TransparentForMouseEvents);
            terminal->setEnabled(face.terminalEnabled);
            terminal->setToolTip(plainToolTip(face.terminalTooltip));
            terminal->setAccessibleName(qs(face.terminalAccessibleName));
            connect(terminal, &QPushButton::clicked, this,
                    [this, profile] { command([this, profile] { openTerminal(profile); }); });
            lineLayout->addWidget(terminal);
            lineLayout->addSpacing(4);
        }
        rows->addWidget(line);
    }
    column->addWidget(holder);
}

void MenuView::addSessions(QVBoxLayout* column) {
    // Gathers the sessions of all enabled accounts before counting, so the summary is one total
    // over them; disabled accounts do not contribute.
    std::vector<messaging::SessionRecord> sessions;
    for (const auto& account : model_.config().accounts) {
        if (!account.enabled)
            continue;
        for (auto& session : model_.sessions(account))
            sessions.push_back(std::move(session));
    }
    const auto summary = menu::sessionsSummary(menu::countSessions(sessions, model_.config()));
    auto* row = new MenuRow(8, 4, 6, content_);
    row->setObjectName("sessionsRow");
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    texts->addWidget(plainLabel(std::string("Sessions"), row));
    auto* line = plainLabel(summary, row);
    line->setObjectName("summary");
    makeCallout(line);
    makeSecondary(line);
    texts->addWidget(line);
    row->row()->addLayout(texts, 1);
    // The chevron takes the palette's text colour at 40 %, so it stays faint on a light and on a
    // dark background.
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.4f);
    row->row()->addWidget(symbolLabel(Symbol::chevron, dim, 10, row));
    row->setAccessibleName(qs("Sessions, " + summary));
    connect(row, &QAbstractButton::clicked, this, [this] { command([this] { actions_.show("sessions"); }); });
    column->addWidget(row);
}

// Shows the start of the inbox. An empty inbox leaves out the whole section with its divider, so
// the dividers around it do not end up side by side.
void MenuView::addInbox(QVBoxLayout* column) {
    const auto& inbox = model_.snapshot().inbox;
    if (inbox.empty())
        return;
    column->addWidget(menuDivider(content_));
    auto* section = new QWidget(content_);
    section->setObjectName("inbox");
    auto* lines = new QVBoxLayout(section);
    lines->setContentsMargins(10, 0, 10, 0);
    lines->setSpacing(4);
    auto* header = new QHBoxLayout();
    header->addWidget(sectionTitle("Replies to you", section));
    // Worked out from the total and the number already read; without a value the title stands
    // alone.
    if (auto badge = menu::unreadBadge(inbox.size(), model_.readInboxCount())) {
        auto* pill = menuPill(*badge, 5, 1, true, section);
        pill->setObjectName("inboxBadge");
        header->addWidget(pill);
    }
    header->addStretch(1);
    auto* open = new QPushButton("Open", section);
    open->setObjectName("inboxOpen");
    open->setFlat(true);
    connect(open, &QPushButton::clicked, this, [this] { command([this] { actions_.show("messages"); }); });
    header->addWidget(open);
    lines->addLayout(header);
    // Takes the first two messages in the inbox's own order, each cut to two lines: of five
    // messages, numbers 0 and 1 appear. The Open button leads to the messages window.
    for (std::size_t i = 0; i < inbox.size() && i < 2; ++i) {
        auto* message = wrappedLabel(inbox[i].from + ": " + inbox[i].text, 2, section);
        message->setObjectName("inboxMessage");
        makeCallout(message);
        lines->addWidget(message);
    }
    column->addWidget(section);
}

// Adds the commands at the bottom. footerItems decides which entries appear and with what titles,
// from whether plugins are waiting and from the doctor's issues; this method adds what each one
// does and its keys.
void MenuView::addFooter(QVBoxLayout* column) {
    using Command = menu::FooterItem::Command;
    auto* footer = new QWidget(content_);
    auto* items = new QVBoxLayout(footer);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(0);
    const auto list = menu::footerItems(!model_.plugins().waiting().empty(), model_.doctorIssues());
    for (const auto& item : list) {
        if (item.dividerBefore)
            items->addWidget(menuDivider(footer));
        auto* entry = new MenuItem(item.title, item.shortcut, footer);
        entry->setObjectName(qs("footer:" + std::string(commandName(item.command))));
        auto action = footerAction(model_, actions_, item.command);
        // Stays empty for plugins and doctor, which therefore get no shortcut below. The text
        // shown in the entry comes from item.shortcut, while these are the keys that work, so the
        // two must be changed together.
        QKeySequence keys;
        if (item.command == Command::open)
            keys = QKeySequence(Qt::CTRL | Qt::Key_O);
        else if (item.command == Command::settings)
            keys = QKeySequence(Qt::CTRL | Qt::Key_Comma);
        else if (item.command == Command::quit)
            keys = QKeySequence(Qt::CTRL | Qt::Key_Q);
        connect(entry, &QAbstractButton::clicked, this, [this, action] { command(action); });
        if (!keys.isEmpty()) {
            // Owned by the content like the account shortcuts, so a rebuild does not leave a
            // second one for the same keys.
            auto* shortcut = new QShortcut(keys, content_);
            connect(shortcut, &QShortcut::activated, this, [this, action] { command(action); });
        }
        items->addWidget(entry);
    }
    column->addWidget(footer);
}

} // namespace ambervale::app
