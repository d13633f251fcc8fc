// The relay service as the model owns it: built from the model's relay services, sharing its
// scheduler, and bringing the application forward when a computer claims an invite.

#include "app/model/AppModel.h"
#include "app/services/relay/RelayService.h"
#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/RelayHarness.h"

#include <QUrl>

#include <gtest/gtest.h>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::app::fixtures::RelayDevice;
using ambervale::app::fixtures::runFor;
using ambervale::app::fixtures::settle;
using Invite = ambervale::app::RelayService::InviteState;

namespace {

// Checks the relay service inside an AppModel, where the model supplies the scheduler and the hook
// that raises the application. One device lends its services to the model and a second one joins
// through a service of its own; the two meet on the local relay. The inherited scheduler and home
// are built before these members, and the clock must be run for a claim to reach the model.
class RelayModelTest : public fixtures::AppModelFixture {
protected:
    void SetUp() override { ASSERT_NE(port, 0); }

    localrelay::LocalRelay relay;
    int port = relay.start();
    RelayDevice mine{relay, scheduler, home.path() / "mine", "Studio"};
    RelayDevice other{relay, scheduler, home.path() / "other", "Laptop"};
};

} // namespace

TEST_F(RelayModelTest, AClaimBringsTheApplicationForward) {
    AppModel::Services s = services();
    s.relay = mine.services;
    s.relay.scheduler = nullptr; // the model hands it its own
    AppModel model(false, Composition::withSystemDefaults(std::move(s)));
    int activated = 0;
    model.activateApplication = [&] { ++activated; };
    RelayService& relayService = model.relay();
    ASSERT_TRUE(relayService.hasClient());
    EXPECT_FALSE(relayService.allowPeerToBringDefault());

    relayService.createInvite();
    settle(*scheduler);
    const auto* waiting = relayService.invite().as<Invite::Waiting>();
    ASSERT_NE(waiting, nullptr);
    auto& joiner = other.make();
    ASSERT_TRUE(joiner.handle(QUrl(QString::fromStdString(waiting->link))));
    // The claim is not seen yet: the model's service learns of it at its own next tick, and 3
    // seconds cover one at the 2-second pairing pace.
    EXPECT_EQ(activated, 0);
    runFor(*scheduler, Seconds(3));
    EXPECT_EQ(relayService.invite(), Invite(Invite::AskAllow{"Laptop"}));
    EXPECT_EQ(activated, 1);
}

// The fixture's default services carry no relay settings, and start() must then leave the loop
// off.
TEST_F(RelayModelTest, AModelWithoutRelayServicesHasNoClient) {
    auto model = makeModel();
    EXPECT_FALSE(model->relay().hasClient());
    model->relay().start();
    EXPECT_FALSE(model->relay().running());
    EXPECT_TRUE(model->relay().paired().empty());
}
