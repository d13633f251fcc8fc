#pragma once
// Sign-in and connector links that come back from the browser, routed to the Claude desktop copy
// of the account the user came from.

#include <QObject>
#include <QPointer>
#include <QUrl>

namespace ambervale::app {

class AppModel;

class ReturnLinks final : public QObject {
    Q_OBJECT

public:
    explicit ReturnLinks(QObject* parent = nullptr) : QObject(parent) {}

    void setModel(AppModel* model) { model_ = model; }

    // Takes over the sign-in URL schemes while return links are on.
    void start() {}
    // Hands the URL schemes back to Claude desktop.
    void giveBack() {}
    // True when the URL was a sign-in or connector link and has been handled.
    bool handle(const QUrl& /*url*/) { return false; }

private:
    QPointer<AppModel> model_;
};

} // namespace ambervale::app
