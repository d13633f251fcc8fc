/*
 * Shows a plugin question as a dialog and runs its confirm step when the user agrees. The
 * constructor builds the two buttons once; fill() makes everything above them from the sheet's
 * copy of the question and the model's accounts. That step is repeated whenever the question is
 * replaced or the watched account fields change, so nothing above the buttons may hold state that
 * has to last. Accounts are looked up by id at each fill, which is how a new photo or name gets
 * in.
 */
#include "app/widgets/plugins/AskSheet.h"

#include "app/viewmodels/PluginsContent.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/MenuWidgets.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Each line shown as it is, the line breaks kept and nothing inside a line reordering it.
QString plainLines(const std::string& text) {
    // Splitting comes first because oneLine() is meant for a single line. Empty parts are kept, so
    // "a", a blank line and "b" come back as three lines.
    QStringList lines = qs(text).split(QLatin1Char('\n'));
    for (QString& line : lines)
        line = oneLine(line);
    return lines.join(QLatin1Char('\n'));
}

ColorRole roleOf(pluginspage::AskRow::Hue hue) {
    switch (hue) {
    case pluginspage::AskRow::Hue::green:
        return ColorRole::green;
    case pluginspage::AskRow::Hue::blue:
        return ColorRole::blue;
    case pluginspage::AskRow::Hue::orange:
        return ColorRole::orange;
    case pluginspage::AskRow::Hue::secondary:
        break;
    }
    return ColorRole::secondary;
}

// Copies the board's jobs, in their order, into the type that the page's text functions take.
std::vector<pluginspage::Job> jobsOf(const PluginBoard::Ask& ask) {
    std::vector<pluginspage::Job> out;
    for (const auto& j : ask.jobs)
        out.push_back({j.from, j.to, j.plugin, j.update});
    return out;
}

} // namespace

AskSheet::AskSheet(AppModel& model, PluginBoard::Ask ask, QWidget* parent)
    : QDialog(parent), model_(model), ask_(std::move(ask)) {
    setObjectName(QStringLiteral("plugins.ask"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(pluginspage::sheetWidth);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(20, 20, 20, 20);
    column_->setSpacing(12);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QString::fromUtf8(pluginspage::cancelTitle), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    // With auto-default on, Cancel would take over the Return key whenever it had the focus.
    cancel_->setAutoDefault(false);
    action_ = plainButton(QString(), this);
    action_->setObjectName(QStringLiteral("action"));
    action_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    column_->addLayout(buttons);
    // Runs after the buttons exist, since fill() sets the action's text and puts the body above
    // their row.
    fill();

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(action_, &QPushButton::clicked, this, [this] {
        // Closed first; the confirm runs from the sheet's own copy of the question, which the
        // page's clearing of the board's question leaves alone.
        auto confirm = ask_.confirm;
        accept();
        // A question without a confirm step just closes the sheet.
        if (confirm)
            confirm();
    });
    // The badges and names follow the accounts, their sign-in details and photos.
    onFields(model_, this, {AppModel::Field::accounts, AppModel::Field::photos, AppModel::Field::profiles},
             [this] { fill(); });
}

void AskSheet::setAsk(PluginBoard::Ask ask) {
    ask_ = std::move(ask);
    fill();
}

void AskSheet::fill() {
    setWindowTitle(oneLine(qs(ask_.title)));
    action_->setText(literalMnemonic(oneLine(qs(ask_.action))));
    // Deleting the old body takes its child widgets with it and removes it from the column. On the
    // first call body_ is null and the delete does nothing.
    delete body_;
    body_ = new QWidget(this);
    body_->setObjectName(QStringLiteral("body"));
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* title = plainLabel(oneLine(qs(ask_.title)), body_);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(withWeight(textFont(TextStyle::title3), QFont::DemiBold));
    title->setWordWrap(true);
    column->addWidget(title);

    // The account row and the grid need at least one job: accounts() reads the first one without
    // checking. A question with no jobs shows just its title and any note.
    const auto jobs = jobsOf(ask_);
    if (!jobs.empty()) {
        column->addWidget(accounts(body_));
        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(9);
        int line = 0;
        for (const auto& r : pluginspage::askRows(jobs)) {
            auto* label = plainLabel(qs(r.label), body_);
            label->setObjectName(qs("label." + r.label));
            label->setFont(withWeight(font(), QFont::DemiBold));
            setForeground(label, roleOf(r.hue));
            auto* text = plainLabel(plainLines(r.text), body_);
            text->setObjectName(qs("row." + r.label));
            text->setWordWrap(true);
            grid->addWidget(label, line, 0, Qt::AlignLeft | Qt::AlignTop);
            grid->addWidget(text, line, 1, Qt::AlignTop);
            ++line;
        }
        grid->setColumnStretch(1, 1);
        column->addLayout(grid);
    }

    if (ask_.note) {
        auto* note = plainLabel(plainLines(*ask_.note), body_);
        note->setObjectName(QStringLiteral("note"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    // Index 0 keeps the body above the button row, which has been in the column since the
    // constructor.
    column_->insertWidget(0, body_);
    // The width is fixed, so a refill of an open sheet changes its height alone.
    if (isVisible())
        adjustSize();
}

QWidget* AskSheet::accounts(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setObjectName(QStringLiteral("accounts"));
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    // The source is taken from the first job alone, while the targets are gathered from the whole
    // list.
    row->addWidget(who(ask_.jobs.front().from, box));
    row->addWidget(new SymbolLabel("arrow.right", ColorRole::secondary, 14, box));
    for (const auto& to : pluginspage::targets(jobsOf(ask_)))
        row->addWidget(who(to, box));
    row->addStretch(1);
    return box;
}

QWidget* AskSheet::who(const std::string& id, QWidget* parent) {
    auto* tag = new QWidget(parent);
    tag->setObjectName(qs("who." + id));
    auto* row = new QHBoxLayout(tag);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // An id the board has no profile for gets no badge, but still a name, worked out from the id.
    // Sign-in details are optional too: without them the badge is made from the profile and photo.
    const auto account = model_.plugins().profile(id);
    if (account) {
        std::optional<profiles::AccountInfo> info;
        if (auto found = model_.accounts().find(id); found != model_.accounts().end())
            info = found->second;
        row->addWidget(new ProfileBadge(*account, info, model_.photo(id), 26, false, tag));
    }
    auto* name = plainLabel(oneLine(qs(pluginspage::who(account, id))), tag);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(withWeight(font(), QFont::Medium));
    row->addWidget(name);
    return tag;
}

} // namespace ambervale::app
