/*
 * Shows the model's findings in a window and turns clicks into calls on the model. A run started
 * by showing the window or by Check Again comes back as field changes, which redraw the header and
 * the list from the model's current values. The list is synced on two levels, sections by area and
 * check rows by id, so widgets that still apply are reused. A fix button passes its fix from the
 * row to the view, which hands it to the model or opens the cleanup window. Apart from the
 * widgets, the view's own state is whether the report was copied.
 */
#include "app/widgets/doctor/DoctorView.h"

#include "app/model/AppModel.h"
#include "app/viewmodels/DoctorContent.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/KeyedRows.h"
#include "app/widgets/shared/Marks.h"
#include "app/widgets/shared/ModelWatch.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/Section.h"
#include "app/widgets/shared/TextStyles.h"
#include "core/doctor/DoctorTexts.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

using doctor::Doctor::Check;
using doctor::Doctor::Fix;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The switch has no default, so a compiler can warn when a new tint isn't handled; secondary and a
// value outside the enum both end at the last return.
ColorRole roleOf(doctorwindow::Tint tint) {
    switch (tint) {
    case doctorwindow::Tint::green:
        return ColorRole::green;
    case doctorwindow::Tint::orange:
        return ColorRole::orange;
    case doctorwindow::Tint::red:
        return ColorRole::red;
    case doctorwindow::Tint::secondary:
        break;
    }
    return ColorRole::secondary;
}

// Indexes into body_: the constructor inserts its two pages at them and refreshList picks between
// them.
constexpr int listPage = 1, waitingPage = 0;

} // namespace

// The rows of one area's section, in the box of the section.
struct DoctorView::AreaRows {
    // Parent of the area's check rows and itself a child of the section, so deleting the section
    // deletes it and its rows.
    QWidget* body;
    KeyedRows<CheckRow> rows;
};

// Builds the row with empty texts and leaves all content to setCheck at the end, so a new row and
// a reused one are filled by the same code.
CheckRow::CheckRow(const Check& check, FixAction fix, QWidget* parent) : QWidget(parent), fix_(std::move(fix)) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(10);
    // The symbol in a column 16 points wide, so every row's title starts at the same place.
    auto* symbolColumn = new QWidget(this);
    symbolColumn->setFixedWidth(16);
    auto* symbolLine = new QVBoxLayout(symbolColumn);
    symbolLine->setContentsMargins(0, 1, 0, 0);
    symbol_ = new SymbolLabel("info.circle", ColorRole::secondary, 14, symbolColumn);
    symbolLine->addWidget(symbol_, 0, Qt::AlignHCenter | Qt::AlignTop);
    line->addWidget(symbolColumn, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = plainLabel(QString(), this);
    title_->setObjectName(QStringLiteral("title"));
    title_->setWordWrap(true);
    column->addWidget(title_);
    detail_ = plainLabel(QString(), this);
    detail_->setObjectName(QStringLiteral("detail"));
    detail_->setFont(textFont(TextStyle::caption));
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(detail_, ColorRole::secondary);
    column->addWidget(detail_);
    line->addLayout(column, 1);
    button_ = plainButton(QString(), this);
    button_->setObjectName(QStringLiteral("fix"));
    line->addWidget(button_, 0, Qt::AlignTop);
    // Reads check_ at the time of the click rather than capturing the fix, so a row that was given
    // a newer finding runs that finding's fix.
    connect(button_, &QPushButton::clicked, this, [this] {
        if (check_.fix && fix_)
            fix_(*check_.fix);
    });
    setCheck(check);
}

// Replaces everything the row shows, so nothing of the previous finding stays behind: a detail or
// a fix that is now absent hides its widget, and one that is back shows it again.
void CheckRow::setCheck(const Check& check) {
    check_ = check;
    setObjectName(QStringLiteral("doctor.check.") + qs(check.id));
    const doctorwindow::Symbol symbol = doctorwindow::rowSymbol(check.level);
    symbol_->setSymbol(symbol.name, roleOf(symbol.tint));
    title_->setText(qs(check.title));
    detail_->setText(qs(check.detail));
    detail_->setVisible(!check.detail.empty());
    // Empty when there is no button to offer; the text is then cleared and the button hidden, and
    // the title and detail stay as they are.
    const auto button = doctorwindow::fixButton(check);
    button_->setText(literalMnemonic(qs(button.value_or(""))));
    button_->setVisible(button.has_value());
}

DoctorView::DoctorView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("doctor"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("doctor.header"));
    auto* headerLine = new QHBoxLayout(header);
    headerLine->setContentsMargins(16, 16, 16, 16);
    headerLine->setSpacing(12);
    seal_ = new SymbolLabel("checkmark.seal.fill", ColorRole::green, 28, header);
    seal_->setObjectName(QStringLiteral("doctor.seal"));
    headerLine->addWidget(seal_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    summary_ = plainLabel(QString(), header);
    summary_->setObjectName(QStringLiteral("doctor.summary"));
    summary_->setFont(textFont(TextStyle::headline));
    texts->addWidget(summary_);
    checked_ = plainLabel(QString(), header);
    checked_->setObjectName(QStringLiteral("doctor.checked"));
    checked_->setFont(textFont(TextStyle::caption));
    setForeground(checked_, ColorRole::secondary);
    texts->addWidget(checked_);
    headerLine->addLayout(texts);
    headerLine->addStretch(1);
    copy_ = plainButton(QString(), header);
    copy_->setObjectName(QStringLiteral("doctor.copy"));
    copy_->setToolTip(plainToolTip(std::string(doctor::texts::reportHelp)));
    headerLine->addWidget(copy_, 0, Qt::AlignVCenter);
    checkAgain_ = plainButton(QString::fromUtf8(doctorwindow::checkAgainTitle), header);
    checkAgain_->setObjectName(QStringLiteral("doctor.checkAgain"));
    headerLine->addWidget(checkAgain_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    body_ = new QStackedWidget(this);
    auto* waiting = new QWidget(body_);
    auto* waitingColumn = new QVBoxLayout(waiting);
    auto* busy = new QProgressBar(waiting);
    busy->setObjectName(QStringLiteral("doctor.progress"));
    // Equal minimum and maximum put a QProgressBar into its busy state, which fits a run that
    // reports no progress.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedWidth(160);
    waitingColumn->addStretch(1);
    waitingColumn->addWidget(busy, 0, Qt::AlignCenter);
    waitingColumn->addStretch(1);
    body_->insertWidget(waitingPage, waiting);
    form_ = new Form(body_);
    form_->setObjectName(QStringLiteral("doctor.list"));
    form_->finish();
    // Places the sections in the form's column, so it needs form_ to exist; refreshList does all
    // adding and updating through it.
    sections_ = std::make_unique<KeyedRows<Section>>(form_->column());
    body_->insertWidget(listPage, form_);
    column->addWidget(body_, 1);

    errorBar_ = new QWidget(this);
    auto* errorLine = new QHBoxLayout(errorBar_);
    errorLine->setContentsMargins(8, 8, 8, 8);
    error_ = errorMark(QString(), errorBar_);
    error_->setObjectName(QStringLiteral("doctor.error"));
    error_->label()->setFont(textFont(TextStyle::caption));
    errorLine->addWidget(error_);
    column->addWidget(errorBar_);

    setFixedSize(windowWidth, windowHeight);
    // The window carries the application's accent: its busy bar, focus marks and selected text.
    QPalette tinted = palette();
    tinted.setColor(QPalette::Highlight, roleColor(ColorRole::teal));
    setPalette(tinted);

    connect(copy_, &QPushButton::clicked, this, &DoctorView::copyReport);
    // Clears the copied mark first, so the copy button returns to its normal title before the new
    // run begins.
    connect(checkAgain_, &QPushButton::clicked, this, [this] {
        copied_ = false;
        refreshHeader();
        model_.runDoctor();
    });
    // A change of any of the three fields refreshes both parts: the header needs all three, the
    // list just the checks.
    onFields(model_, this,
             {AppModel::Field::doctorChecks, AppModel::Field::doctorRunning, AppModel::Field::doctorCheckedAt}, [this] {
                 refreshHeader();
                 refreshList();
             });
    onFields(model_, this, {AppModel::Field::lastError}, [this] { refreshError(); });
    // Nothing has been reported through the connections yet, so these calls bring the widgets to
    // what the model already holds, such as the findings of an earlier run. They come last because
    // they use the widgets built above.
    refreshHeader();
    refreshList();
    refreshError();
}

DoctorView::~DoctorView() = default;

void DoctorView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Each time the window comes on screen, not when the window system shows it again (a restore).
    if (!event->spontaneous())
        model_.runDoctor();
}

Section* DoctorView::section(const std::string& area) const {
    return sections_->find(area);
}

// An id doesn't tell its area, so the areas are searched in turn and the first match is returned.
CheckRow* DoctorView::row(const std::string& id) const {
    for (const auto& [area, rows] : rows_) {
        if (CheckRow* found = rows->rows.find(id))
            return found;
    }
    return nullptr;
}

void DoctorView::refreshHeader() {
    const auto& checks = model_.doctorChecks();
    const doctorwindow::Symbol seal = doctorwindow::seal(checks);
    seal_->setSymbol(seal.name, roleOf(seal.tint));
    summary_->setText(qs(doctorwindow::summaryTitle(checks, model_.doctorIssues())));
    checked_->setText(qs(doctorwindow::checkedCaption(model_.doctorCheckedAt())));
    copy_->setText(qs(doctorwindow::copyTitle(copied_)));
    // Disabled during a run, so a second click can't ask for another one; the change of
    // doctorRunning brings the button back.
    checkAgain_->setEnabled(!model_.doctorRunning());
}

// Syncs the sections with the areas, and inside each section the rows with the area's checks.
// Rebuilding everything instead would throw away widgets whose finding merely changed its text.
void DoctorView::refreshList() {
    const auto& checks = model_.doctorChecks();
    // The choice rests on the checks and not on doctorRunning: while the model still holds earlier
    // findings, a new run leaves the list on screen, and the busy bar appears just when there are
    // none.
    body_->setCurrentIndex(checks.empty() ? waitingPage : listPage);
    const auto areas = doctorwindow::areas(checks);
    // Collects the row sets that belong to the new list. With A and B in rows_ and new areas B and
    // C, B is moved over, C is created, and A stays behind in rows_ until the assignment at the
    // end drops it.
    std::map<std::string, std::unique_ptr<AreaRows>> kept;
    sections_->sync(
        areas, [](const doctorwindow::Area& area) { return area.area; },
        [this, &kept](const doctorwindow::Area& area) {
            auto* section = new Section(qs(area.area), form_->widget());
            auto* body = new QWidget(section);
            auto* rowColumn = new QVBoxLayout(body);
            rowColumn->setContentsMargins(0, 0, 0, 0);
            rowColumn->setSpacing(8);
            section->addRow(body);
            // Registered under the area's name, where the update function below looks first; the
            // check rows themselves are added there.
            kept[area.area] = std::make_unique<AreaRows>(AreaRows{body, KeyedRows<CheckRow>(rowColumn)});
            return section;
        },
        [this, &kept](Section& section, const doctorwindow::Area& area) {
            section.setObjectName(QStringLiteral("doctor.area.") + qs(area.area));
            // A section created in this pass already has its entry in kept; one that stayed from
            // the previous list has it in rows_ and is moved across, which leaves a null pointer
            // there.
            auto& rows = kept[area.area];
            if (!rows)
                rows = std::move(rows_[area.area]);
            if (!rows)
                return;
            // Matched by check id: a finding that is still present keeps its row and gets the new
            // content through setCheck.
            rows->rows.sync(
                area.checks, [](const Check& check) { return check.id; },
                [this, body = rows->body](const Check& check) {
                    // The row is a child of body, and so a descendant of this view, which is why
                    // its fix action can hold a plain this.
                    return new CheckRow(
                        check, [this](const Fix& fix) { runFix(fix); }, body);
                },
                [](CheckRow& row, const Check& check) { row.setCheck(check); });
        });
    // The rows of sections that went away went with them.
    rows_ = std::move(kept);
}

// An absent error and an empty one both hide the bar, so it takes no height in the layout; the
// text is cleared as well when there is no error.
void DoctorView::refreshError() {
    const auto& error = model_.lastError();
    error_->setText(error ? oneLine(*error) : QString());
    errorBar_->setVisible(error.has_value() && !error->empty());
}

// The report is made from the checks the model holds at the click, so during a run it can still
// describe the previous findings. The header is refreshed because copied_ decides the button's
// title.
void DoctorView::copyReport() {
    const std::string report = doctor::Doctor::report(model_.doctorChecks(), model_.updater().currentVersion());
    QGuiApplication::clipboard()->setText(qs(report));
    copied_ = true;
    refreshHeader();
}

// A clean-up fix is not applied here, since the user still has to choose what to clean; it leads
// to the cleanup window. Every other kind goes to the model.
void DoctorView::runFix(const Fix& fix) {
    if (fix.kind == Fix::Kind::cleanUp) {
        // Set before the window opens, because the cleanup window takes the model's preset account
        // first when it appears.
        model_.setCleanupProfile(fix.profile);
        model_.openWindow("cleanup");
        model_.activateApplication();
        return;
    }
    model_.apply(fix);
}

} // namespace ambervale::app
