/*
 * Lays out a fixed-size form for writing to one session, with the inbox listed below it, and keeps
 * both in step with the model. The constructor makes the widgets once; after that one refresh
 * function fills the picker, one the reply rows, and one the Send button, result line and caption.
 * All three run on a snapshot or config change, while typing or choosing a session runs the last
 * alone. The first two compare a string key with the one they stored, so an unrelated change
 * leaves the entries and rows in place. send() hands the text to the model, and its callback
 * brings the result back.
 */
#include "app/widgets/messages/MessagesView.h"

#include "app/model/AppModel.h"
#include "app/viewmodels/MessagesContent.h"
#include "app/widgets/shared/ColorRoles.h"
#include "app/widgets/shared/Icons.h"
#include "app/widgets/shared/PlainText.h"
#include "app/widgets/shared/TextStyles.h"
#include "core/common/DateText.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSignalBlocker>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace ambervale::app {

namespace {

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// A row of the replies list: sender and account, the time, then the text (selectable, no links).
QWidget* replyRow(const messaging::InboxMessage& message, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("messages.reply.") + qs(message.id));
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 2, 0, 2);
    column->setSpacing(3);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    // Sender and account go through oneLine because they share a row with the time; the message
    // text below does not, and wraps instead.
    QLabel* from = plainLabel(oneLine(qs(message.from)), row);
    from->setFont(withWeight(textFont(TextStyle::callout), QFont::DemiBold));
    head->addWidget(from);
    QLabel* account = plainLabel(oneLine(qs(message.account)), row);
    account->setFont(textFont(TextStyle::caption));
    setForeground(account, ColorRole::secondary);
    head->addWidget(account);
    head->addStretch(1);
    QLabel* time = plainLabel(qs(shortTime(message.date)), row);
    time->setFont(textFont(TextStyle::caption));
    setForeground(time, ColorRole::secondary);
    head->addWidget(time);
    column->addLayout(head);
    QLabel* text = plainLabel(qs(message.text), row);
    text->setObjectName(QStringLiteral("text"));
    text->setFont(textFont(TextStyle::callout));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setOpenExternalLinks(false);
    column->addWidget(text);
    return row;
}

} // namespace

MessagesView::MessagesView(AppModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    setObjectName(QStringLiteral("messages"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    QLabel* title = plainLabel("Message a session", this);
    title->setFont(withWeight(textFont(TextStyle::title3), QFont::DemiBold));
    column->addWidget(title);

    auto* pickerRow = new QHBoxLayout;
    pickerRow->addWidget(plainLabel("To", this));
    picker_ = new QComboBox(this);
    picker_->setObjectName(QStringLiteral("messages.to"));
    // refreshPicker casts the box's model back to QStandardItemModel without a check, so the type
    // set here and that cast must stay matched.
    picker_->setModel(new QStandardItemModel(picker_));
    pickerRow->addWidget(picker_, 1);
    column->addLayout(pickerRow);

    editor_ = new QPlainTextEdit(this);
    editor_->setObjectName(QStringLiteral("messages.text"));
    editor_->setFixedHeight(110);
    editor_->setFrameShape(QFrame::StyledPanel);
    column->addWidget(editor_);

    auto* sendRow = new QHBoxLayout;
    resultRow_ = new QWidget(this);
    auto* resultLine = new QHBoxLayout(resultRow_);
    resultLine->setContentsMargins(0, 0, 0, 0);
    resultLine->setSpacing(5);
    // This symbol and colour are just start values: refreshState sets both from failed_ whenever
    // there is a result to show.
    resultSymbol_ = new SymbolLabel("checkmark.circle.fill", ColorRole::green, 11, resultRow_);
    resultLine->addWidget(resultSymbol_, 0, Qt::AlignTop);
    result_ = plainLabel(QString(), resultRow_);
    result_->setObjectName(QStringLiteral("messages.result"));
    result_->setFont(textFont(TextStyle::caption));
    result_->setWordWrap(true);
    // Caps the result at two lines of its font plus 2 pixels; a line spacing of 14 gives 14 * 2 +
    // 2 = 30. The window cannot grow, so a long error would otherwise take its room from the
    // replies.
    result_->setMaximumHeight(QFontMetrics(result_->font()).lineSpacing() * 2 + 2);
    resultLine->addWidget(result_, 1);
    sendRow->addWidget(resultRow_, 1);
    sendRow->addStretch(0);
    send_ = plainButton(QStringLiteral("Send"), this);
    send_->setObjectName(QStringLiteral("messages.send"));
    send_->setToolTip(QKeySequence(Qt::CTRL | Qt::Key_Return).toString(QKeySequence::NativeText));
    sendRow->addWidget(send_);
    column->addLayout(sendRow);

    caption_ = plainLabel(QString(), this);
    caption_->setObjectName(QStringLiteral("messages.caption"));
    caption_->setWordWrap(true);
    setForeground(caption_, ColorRole::secondary);
    column->addWidget(caption_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    auto* header = new QHBoxLayout;
    QLabel* replies = plainLabel("Replies", this);
    replies->setFont(textFont(TextStyle::headline));
    header->addWidget(replies);
    header->addStretch(1);
    count_ = plainLabel(QString(), this);
    count_->setObjectName(QStringLiteral("messages.count"));
    setForeground(count_, ColorRole::secondary);
    header->addWidget(count_);
    column->addLayout(header);

    auto* scroll = new QScrollArea(this);
    scroll_ = scroll;
    scroll->setObjectName(QStringLiteral("messages.replies"));
    scroll->setWidgetResizable(true);
    scroll->setMinimumHeight(160);
    replies_ = new QWidget(scroll);
    replyColumn_ = new QVBoxLayout(replies_);
    replyColumn_->setContentsMargins(8, 6, 8, 6);
    replyColumn_->setSpacing(6);
    // The stretch holds the rows at the top. refreshReplies inserts from index 0 upwards, so it
    // stays last.
    replyColumn_->addStretch(1);
    scroll->setWidget(replies_);
    column->addWidget(scroll, 1);
    noReplies_ = plainLabel(qs(std::string(messages::noReplies)), this);
    noReplies_->setObjectName(QStringLiteral("messages.noReplies"));
    noReplies_->setFont(textFont(TextStyle::callout));
    setForeground(noReplies_, ColorRole::secondary);
    column->addWidget(noReplies_);
    column->addStretch(0);

    setFixedSize(windowWidth, windowHeight);

    // activated reports the user's choice and not setCurrentIndex, so a refill cannot change
    // targetID_. The no-choice entry carries no data, and its invalid QVariant clears the target.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        const QVariant id = picker_->itemData(index);
        targetID_ = id.isValid() ? std::optional<std::string>(id.toString().toStdString()) : std::nullopt;
        refreshState();
    });
    connect(editor_, &QPlainTextEdit::textChanged, this, &MessagesView::refreshState);
    connect(send_, &QPushButton::clicked, this, &MessagesView::send);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Return), this);
    // A shortcut works whatever the button's state, so that state is tested here; send() itself
    // checks just the target.
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (send_->isEnabled())
            send();
    });
    // Qt has separate codes for the main Return key and the keypad's Enter. This shortcut passes
    // its signal to the first one, so the enabled check applies to both.
    auto* enter = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Enter), this);
    connect(enter, &QShortcut::activated, shortcut, &QShortcut::activated);
    connect(&model, &AppModel::changed, this, [this](AppModel::Field field) {
        if (field == AppModel::Field::snapshot || field == AppModel::Field::config) {
            refreshPicker();
            refreshReplies();
            refreshState();
        }
    });
    refreshPicker();
    refreshReplies();
    refreshState();
}

void MessagesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The count is stored before the inbox is marked read: should marking signal a model change,
    // refreshReplies finds the count equal and does not mark again.
    inboxSeen_ = model_.snapshot().inbox.size();
    model_.markInboxRead();
}

void MessagesView::refreshPicker() {
    const auto sorted = messages::sessions(model_.snapshot().sessions, model_.config());
    const auto sections = messages::picker(sorted, model_.config());
    // The key joins all that the entries are made from. A section Work with session s1 named Build
    // gives \x1eWork\x1fs1\x1fBuild; the separators keep "ab" + "c" apart from "a" + "bc".
    std::string key;
    for (const auto& section : sections) {
        key += "\x1e" + section.header;
        for (const auto& item : section.items)
            key += "\x1f" + item.id + "\x1f" + item.name;
    }
    if (key == pickerKey_)
        return;
    pickerKey_ = key;
    // Clearing and refilling moves the current index, and the blocker keeps the box from reporting
    // that. The item model is not blocked, so the box still learns of its new rows.
    const QSignalBlocker quiet(picker_);
    auto* items = static_cast<QStandardItemModel*>(picker_->model());
    items->clear();
    auto* none = new QStandardItem(qs(std::string(messages::noChoice)));
    items->appendRow(none);
    int chosen = 0;
    for (const auto& section : sections) {
        auto* header = new QStandardItem(oneLine(qs(section.header)));
        // Without flags a header can be neither selected nor activated, so it cannot reach the
        // handler that sets targetID_.
        header->setFlags(Qt::NoItemFlags);
        QFont bold = header->font();
        bold.setBold(true);
        header->setFont(bold);
        items->appendRow(header);
        for (const auto& item : section.items) {
            auto* entry = new QStandardItem(QStringLiteral("  ") + oneLine(qs(item.name)));
            entry->setData(qs(item.id), Qt::UserRole);
            entry->setToolTip(plainToolTip(item.name));
            items->appendRow(entry);
            // The entry just added is the last row: after the no-choice row, one header and two
            // sessions, rowCount() is 4 and the index 3. With no match, chosen stays 0, the
            // no-choice row.
            if (targetID_ && *targetID_ == item.id)
                chosen = items->rowCount() - 1;
        }
    }
    // A chosen session that left the list stays chosen (and Send stays off) until the user
    // chooses again; the picker shows no choice meanwhile.
    picker_->setCurrentIndex(chosen);
}

// Brings the count, the rows and the empty-list label in line with the inbox. Only ids and their
// order are compared, so a row keeps the text it was made with for as long as its id stays.
void MessagesView::refreshReplies() {
    const auto& inbox = model_.snapshot().inbox;
    count_->setText(QString::number(qlonglong(inbox.size())));
    std::string order;
    for (const auto& message : inbox)
        order += message.id + '\n';
    if (order != replyOrder_) {
        replyOrder_ = order;
        // Rows are kept by id; new ones are made, gone ones removed, and all put in the inbox's order.
        std::map<std::string, QWidget*> kept;
        for (const auto& message : inbox) {
            // Rows still wanted move from replyRows_ to kept, so what is left in replyRows_ after
            // the loop belongs to messages that are gone.
            auto found = replyRows_.find(message.id);
            if (found != replyRows_.end()) {
                kept[message.id] = found->second;
                replyRows_.erase(found);
            } else {
                kept[message.id] = replyRow(message, replies_);
            }
        }
        for (auto& [id, row] : replyRows_)
            delete row;
        replyRows_ = std::move(kept);
        int index = 0;
        // Inserting a widget the layout already holds first takes it from its old place. Rows
        // before index are settled by then, so it comes from index or later and the position stays
        // right.
        for (const auto& message : inbox)
            replyColumn_->insertWidget(index++, replyRows_[message.id]);
    }
    scroll_->setVisible(!inbox.empty());
    noReplies_->setVisible(inbox.empty());
    // Messages that arrive while the window shows are marked read at once. During construction the
    // view is not visible, so marking is left to showEvent.
    if (isVisible() && inbox.size() != inboxSeen_) {
        inboxSeen_ = inbox.size();
        model_.markInboxRead();
    }
}

void MessagesView::refreshState() {
    const auto sorted = messages::sessions(model_.snapshot().sessions, model_.config());
    const bool hasTarget = messages::target(sorted, targetID_).has_value();
    send_->setEnabled(messages::canSend(hasTarget, editor_->toPlainText().toStdString(), sending_));
    resultRow_->setVisible(resultText_.has_value());
    if (resultText_) {
        result_->setText(qs(*resultText_));
        resultSymbol_->setSymbol(failed_ ? "xmark.octagon.fill" : "checkmark.circle.fill",
                                 failed_ ? ColorRole::red : ColorRole::green);
    }
    caption_->setText(qs(messages::caption(model_.config().trellName)));
}

void MessagesView::send() {
    const auto sorted = messages::sessions(model_.snapshot().sessions, model_.config());
    const auto target = messages::target(sorted, targetID_);
    if (!target)
        return;
    // The flag is set and the old result dropped before the model is called. Were the flag set
    // afterwards, a callback that ran at once would leave it on for good.
    sending_ = true;
    resultText_.reset();
    refreshState();
    const std::string name = target->name;
    // The window may be destroyed before the answer comes; the guarded pointer is then null and
    // the result is dropped.
    QPointer<MessagesView> self(this);
    model_.send(*target, editor_->toPlainText().toStdString(), [self, name](Result<void> sent) {
        if (!self)
            return;
        self->sending_ = false;
        self->failed_ = !sent.ok();
        self->resultText_ = messages::resultText(sent, name);
        // The text goes only on success, so a failed message can be sent again. Clearing it fires
        // textChanged and so refreshState, which is why the flags and the result are set first.
        if (sent)
            self->editor_->clear();
        self->refreshState();
    });
}

} // namespace ambervale::app
