#pragma once
// The messages window: the user writes to one live Claude Code session of an account that takes
// part in messaging and reads the replies sessions address to the user. The chosen session, the text
// and the last result live as long as the window; the replies list updates in place.
// GUI thread only.

#include <QWidget>

#include <map>
#include <optional>
#include <string>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace ambervale::app {

class AppModel;
class MarkedText;
class SymbolLabel;

class MessagesView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int windowWidth = 520, windowHeight = 560;

    explicit MessagesView(AppModel& model, QWidget* parent = nullptr);

    QComboBox* picker() const { return picker_; }
    QPlainTextEdit* editor() const { return editor_; }
    QPushButton* sendButton() const { return send_; }
    QLabel* resultLabel() const { return result_; }
    QLabel* countLabel() const { return count_; }
    const std::optional<std::string>& targetID() const { return targetID_; }
    // Runs send() as the button does.
    void send();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshPicker();
    void refreshReplies();
    void refreshState();

    AppModel& model_;
    QComboBox* picker_;
    QPlainTextEdit* editor_;
    QWidget* resultRow_;
    SymbolLabel* resultSymbol_;
    QLabel* result_;
    QPushButton* send_;
    QLabel* caption_;
    QLabel* count_;
    QWidget* scroll_;
    QWidget* replies_;
    QVBoxLayout* replyColumn_;
    QLabel* noReplies_;
    std::map<std::string, QWidget*> replyRows_;
    std::string replyOrder_;
    std::string pickerKey_ = "\x01"; // never a real key: the first fill always happens

    // The view's own state.
    std::optional<std::string> targetID_;
    bool sending_ = false;
    std::optional<std::string> resultText_;
    bool failed_ = false;
    std::size_t inboxSeen_ = 0;
};

} // namespace ambervale::app
