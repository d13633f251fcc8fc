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
    setWindowTitle(oneLine(qs(ask_.title)));
    setFixedWidth(pluginspage::sheetWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* title = plainLabel(oneLine(qs(ask_.title)), this);
    title->setObjectName(QStringLiteral("title"));
    title->setFont(withWeight(textFont(TextStyle::title3), QFont::DemiBold));
    title->setWordWrap(true);
    column->addWidget(title);

    const auto jobs = jobsOf(ask_);
    if (!jobs.empty()) {
        accounts_ = new QWidget(this);
        accounts_->setObjectName(QStringLiteral("accounts"));
        auto* row = new QHBoxLayout(accounts_);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        fillAccounts();
        column->addWidget(accounts_);
        // The badges follow the accounts' sign-in details and photos.
        onFields(model_, this, {AppModel::Field::accounts, AppModel::Field::photos, AppModel::Field::profiles},
                 [this] { fillAccounts(); });

        auto* grid = new QGridLayout();
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(9);
        int line = 0;
        for (const auto& r : pluginspage::askRows(jobs)) {
            auto* label = plainLabel(qs(r.label), this);
            label->setObjectName(qs("label." + r.label));
            label->setFont(withWeight(font(), QFont::DemiBold));
            setForeground(label, roleOf(r.hue));
            auto* text = plainLabel(plainLines(r.text), this);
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
        auto* note = plainLabel(plainLines(*ask_.note), this);
        note->setObjectName(QStringLiteral("note"));
        note->setWordWrap(true);
        column->addWidget(note);
    }

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    cancel_ = new QPushButton(QString::fromUtf8(pluginspage::cancelTitle), this);
    cancel_->setObjectName(QStringLiteral("cancel"));
    cancel_->setAutoDefault(false);
    action_ = plainButton(oneLine(qs(ask_.action)), this);
    action_->setObjectName(QStringLiteral("action"));
    action_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(action_);
    column->addLayout(buttons);

    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(action_, &QPushButton::clicked, this, [this] {
        // Closed first; the confirm runs from the sheet's own copy of the question, which the
        // page's clearing of the board's question leaves alone.
        auto confirm = ask_.confirm;
        accept();
        if (confirm)
            confirm();
    });
}

void AskSheet::fillAccounts() {
    auto* row = static_cast<QHBoxLayout*>(accounts_->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    row->addWidget(who(ask_.jobs.front().from));
    row->addWidget(new SymbolLabel("arrow.right", ColorRole::secondary, 14, accounts_));
    for (const auto& to : pluginspage::targets(jobsOf(ask_)))
        row->addWidget(who(to));
    row->addStretch(1);
}

QWidget* AskSheet::who(const std::string& id) {
    auto* tag = new QWidget(accounts_);
    tag->setObjectName(qs("who." + id));
    auto* row = new QHBoxLayout(tag);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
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
