#pragma once
// The application's side of the relay between computers: the paired computers, the poll loop and
// the pairing links.

#include "core/relay/PairedMac.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <vector>

namespace ambervale::app {

class AppModel;

class RelayService final : public QObject {
    Q_OBJECT

public:
    // Loads the paired computers; has a relay client only when the back end's address parses and
    // its key is present. Nothing touches the network until start().
    explicit RelayService(QObject* parent = nullptr);

    void setModel(AppModel* model) { model_ = model; }

    const std::vector<relay::PairedMac>& paired() const { return paired_; }
    bool hasClient() const { return hasClient_; }
    bool running() const { return running_; }

    // Starts the poll loop; does nothing without a relay client or while the loop runs.
    void start();
    // True when the URL is a pairing link and joining it has started; any other URL changes nothing.
    bool handle(const QUrl& url);

signals:
    void changed();

private:
    QPointer<AppModel> model_;
    std::vector<relay::PairedMac> paired_;
    bool hasClient_ = false;
    bool running_ = false;
};

} // namespace ambervale::app
