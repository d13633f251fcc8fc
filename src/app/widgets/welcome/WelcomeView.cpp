/*
 * Shows the welcome page: a greeting, a picture of the menu bar icon, a list of next steps, the
 * login option and the closing buttons. The constructor lays out one row per step and wires its
 * button to the model. refresh then sets what can change, namely the marks, which step buttons
 * show, the check box and the picture. It runs once at the end of construction and again when the
 * model or the relay reports a relevant change. Both places get their steps from the same inputs
 * function, and refresh matches them to the rows by position.
 */
#include "app/widgets/welcome/WelcomeView.h"

#include "app/model/AppModel.h"
#include "app/services/links/WebPages.h"
#include "app/services/relay/RelayService.h"
#include "app/viewmodels/WelcomeContent.h"
#include "app/widgets/shared/AppIcon.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/DefaultButton.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A box on a rounded rectangle filled in a colour role.
class RoundedBox final : public QWidget {
public:
    // Keeps the role and not a finished colour, so the fill is looked up at each paint and follows
    // a switch between light and dark.
    RoundedBox(ColorRole fill, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent), fill_(fill), radius_(radius) {}

protected:
    // Without the pen setting the painter would draw an outline around the fill. The child widgets
    // paint themselves on top of this background.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(roleColor(fill_, isDark(palette())));
        painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
    }

private:
    ColorRole fill_;
    qreal radius_;
};

// Gathers the facts that decide which steps are done: two installation flags and two counts. A new
// fact added here also needs a signal that triggers refresh, or its step would keep an old mark.
welcome::StepInputs inputs(const AppModel& model) {
    return {.claudeAppInstalled = model.claudeAppInstalled(),
            .claudeCLIInstalled = model.claudeCLIInstalled(),
            .profiles = model.profiles().size(),
            .pairedComputers = model.relay().paired().size()};
}

} // namespace

// The model is held by reference and must outlive the page. menuBarImage may be empty, and the
// picture's label then stays blank.
WelcomeView::WelcomeView(AppModel& model, std::function<QImage()> menuBarImage, QWidget* parent)
    : QWidget(parent), model_(model), menuBarImage_(std::move(menuBarImage)) {
    setObjectName(QStringLiteral("welcome"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* top = new QHBoxLayout;
    top->setSpacing(14);
    auto* icon = new QLabel(this);
    // Drawn for the device pixel ratio at construction, so 64 points stay sharp on a high-density
    // screen.
    icon->setPixmap(applicationIcon(64, devicePixelRatioF()));
    top->addWidget(icon, 0, Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    QLabel* title = plainLabel("Welcome to Ambervale", this);
    title->setFont(withWeight(textFont(TextStyle::title2), QFont::DemiBold));
    titles->addWidget(title);
    QLabel* subtitle = plainLabel("All your Claude accounts on this Mac, in one menu.", this);
    setForeground(subtitle, ColorRole::secondary);
    titles->addWidget(subtitle);
    top->addLayout(titles, 1);
    column->addLayout(top);

    auto* where = new QHBoxLayout;
    where->setSpacing(10);
    auto* imageBox = new RoundedBox(ColorRole::quaternary, 6, this);
    auto* imageLine = new QHBoxLayout(imageBox);
    imageLine->setContentsMargins(8, 5, 8, 5);
    // Left empty here, as refresh supplies the picture.
    menuImage_ = new QLabel(imageBox);
    menuImage_->setObjectName(QStringLiteral("welcome.menuBarImage"));
    imageLine->addWidget(menuImage_);
    where->addWidget(imageBox, 0, Qt::AlignTop);
    QLabel* lives = plainLabel("Ambervale lives in the menu bar, at the top right of your screen. Click this icon to "
                               "see your accounts, their sessions and what each has spent today.",
                               this);
    lives->setWordWrap(true);
    where->addWidget(lives, 1, Qt::AlignTop);
    column->addLayout(where);

    auto* box = new RoundedBox(ColorRole::quinary, 10, this);
    box->setObjectName(QStringLiteral("welcome.steps"));
    auto* boxColumn = new QVBoxLayout(box);
    boxColumn->setContentsMargins(14, 14, 14, 14);
    boxColumn->setSpacing(12);
    QLabel* next = plainLabel("Next steps", box);
    next->setFont(textFont(TextStyle::headline));
    boxColumn->addWidget(next);
    // Only the titles, details, button texts and actions are taken from this list. Whether a step
    // is done is left to refresh.
    const auto steps = welcome::steps(inputs(model));
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto& step = steps[i];
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* mark = new SymbolLabel("circle", ColorRole::secondary, textFont(TextStyle::title3).pointSizeF(), box);
        // Object names count from 1, so the first row is welcome.step1.mark while its index in
        // steps_ is 0.
        mark->setObjectName(QStringLiteral("welcome.step%1.mark").arg(i + 1));
        row->addWidget(mark, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        QLabel* stepTitle = plainLabel(qs(step.title), box);
        stepTitle->setFont(withWeight(stepTitle->font(), QFont::Medium));
        texts->addWidget(stepTitle);
        QLabel* detail = plainLabel(qs(step.detail), box);
        detail->setFont(textFont(TextStyle::callout));
        detail->setWordWrap(true);
        setForeground(detail, ColorRole::secondary);
        texts->addWidget(detail);
        row->addLayout(texts, 1);
        row->addSpacing(8);
        auto* button = plainButton(qs(step.button), box);
        button->setObjectName(QStringLiteral("welcome.step%1.button").arg(i + 1));
        row->addWidget(button, 0, Qt::AlignTop);
        boxColumn->addLayout(row);
        // Rows are stored in the order of welcome::steps. refresh pairs the two by index, so that
        // order must not depend on what is already done.
        steps_.push_back({mark, button});
        // Copied because step refers into the local list, which is gone by the time the button is
        // clicked.
        const auto action = step.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            switch (action) {
            case welcome::Step::Action::getClaude:
                model_.open(WebPages::claudeDownload(model_.services().information));
                break;
            case welcome::Step::Action::addAccount:
                model_.show("new-profile");
                break;
            case welcome::Step::Action::invite:
                model_.openInvite();
                break;
            }
        });
    }
    column->addWidget(box);

    launch_ = plainCheckBox(QStringLiteral("Open Ambervale at login"), this);
    launch_->setObjectName(QStringLiteral("welcome.launchAtLogin"));
    column->addWidget(launch_);
    // toggled also fires when code changes the box, which is why refresh blocks signals around its
    // own change. The refresh after the call reads the setting back, so the box shows the model's
    // value even if that differs from the click.
    connect(launch_, &QCheckBox::toggled, this, [this](bool on) {
        model_.setLaunchAtLogin(on);
        refresh();
    });

    auto* bottom = new QHBoxLayout;
    auto* how = plainButton(QStringLiteral("How it works"), this);
    how->setObjectName(QStringLiteral("welcome.howItWorks"));
    how->setFlat(true);
    how->setCursor(Qt::PointingHandCursor);
    setForeground(how, ColorRole::teal);
    connect(how, &QPushButton::clicked, this,
            [this] { model_.open(WebPages::howItWorks(model_.services().information)); });
    bottom->addWidget(how);
    bottom->addStretch(1);
    getStarted_ = plainButton(QStringLiteral("Get Started"), this);
    getStarted_->setObjectName(QStringLiteral("welcome.getStarted"));
    // As the default button it answers Return in a dialog.
    getStarted_->setDefault(true);
    getStarted_->setAutoDefault(true);
    // finished goes out before the window closes, so listeners still find the page on screen. When
    // the page is embedded, the window around it is closed. When the page is itself the window,
    // closing is left to whoever handles finished.
    connect(getStarted_, &QPushButton::clicked, this, [this] {
        emit finished();
        if (QWidget* shown = window(); shown && shown != this)
            shown->close();
    });
    bottom->addWidget(getStarted_);
    column->addLayout(bottom);
    defaultButtons(this, {getStarted_});

    setFixedWidth(windowWidth);
    // With this as the context object the connection ends with the page, so the model can go on
    // emitting after the page is gone.
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        using F = AppModel::Field;
        // The first three fields decide which steps are done, and launchAtLogin sets the check
        // box. Other fields are ignored, which avoids fetching a new picture at each model change.
        if (field == F::claudeAppInstalled || field == F::claudeCLIInstalled || field == F::profiles ||
            field == F::launchAtLogin)
            refresh();
    });
    // The number of paired computers comes from the relay service, so its signal is needed besides
    // the model's.
    connect(&model.relay(), &RelayService::changed, this, &WelcomeView::refresh);
    // Rows start with an empty circle and a visible button, so this call is needed to show steps
    // that are already done.
    refresh();
}

// Sets each widget from the current state and keeps nothing between calls, so extra calls do no
// harm. A step can also go back: if the model no longer counts it as done, the circle and the
// button return.
void WelcomeView::refresh() {
    const auto steps = welcome::steps(inputs(model_));
    // The second bound protects steps_ should the list ever be longer than the rows built in the
    // constructor.
    for (std::size_t i = 0; i < steps.size() && i < steps_.size(); ++i) {
        steps_[i].mark->setSymbol(steps[i].done ? "checkmark.circle.fill" : "circle",
                                  steps[i].done ? ColorRole::green : ColorRole::secondary);
        steps_[i].button->setVisible(!steps[i].done);
    }
    if (launch_->isChecked() != model_.launchAtLogin()) {
        // Without the blocker, setChecked would emit toggled, and the handler would write the
        // value just read back into the model and call refresh again. Signals resume when quiet
        // goes out of scope.
        const QSignalBlocker quiet(launch_);
        launch_->setChecked(model_.launchAtLogin());
    }
    // Calling an empty std::function throws, hence the test. The picture is requested anew at each
    // refresh, so it can follow changes of the icon.
    if (menuBarImage_)
        menuImage_->setPixmap(QPixmap::fromImage(menuBarImage_()));
}

} // namespace ambervale::app
