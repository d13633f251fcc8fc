/*
 * Checks that the invite and join states of pairing hold one step at a time with that step's own
 * values, that asking for a step they are not at gives null, and that equality looks at the step
 * as well as its values.
 */
#include "app/services/relay/RelayService.h"

#include <gtest/gtest.h>

using ambervale::app::RelayService;
using Invite = RelayService::InviteState;
using Join = RelayService::JoinState;

TEST(PairingState, StartsAtTheFirstStepAndHoldsOneStepAtATime) {
    EXPECT_TRUE(Invite().is<Invite::None>());
    EXPECT_TRUE(Join().is<Join::None>());

    Invite invite = Invite::ShowCode{.code = "123456", .claimer = "Ann's Mac"};
    EXPECT_TRUE(invite.is<Invite::ShowCode>());
    EXPECT_FALSE(invite.is<Invite::AskAllow>());
    ASSERT_NE(invite.as<Invite::ShowCode>(), nullptr);
    EXPECT_EQ(invite.as<Invite::ShowCode>()->code, "123456");
    EXPECT_EQ(invite.as<Invite::Waiting>(), nullptr);

    Join join = Join::EnterCode{.peer = "Ann's Mac", .triesLeft = 2, .error = "Wrong code."};
    EXPECT_EQ(join.as<Join::EnterCode>()->triesLeft, 2);
    // Assigning another step replaces the whole state, so the tries left go with the old one.
    join = Join::Failed{"The invite has expired."};
    EXPECT_TRUE(join.is<Join::Failed>());
}

TEST(PairingState, EqualWhenTheSameStepHoldsTheSameValues) {
    EXPECT_EQ(Invite(Invite::Done{"Ann's Mac"}), Invite(Invite::Done{"Ann's Mac"}));
    EXPECT_NE(Invite(Invite::Done{"Ann's Mac"}), Invite(Invite::Done{"Bo's Mac"}));
    EXPECT_NE(Invite(Invite::Done{"x"}), Invite(Invite::Failed{"x"})) << "same values, other step";
    EXPECT_EQ(Join(), Join(Join::None{}));
    const Invite copied = Invite(Invite::AskAllow{"Bo's Mac"});
    Invite assigned;
    // The target starts at None, so the assignment must change the step too.
    assigned = copied;
    EXPECT_EQ(assigned, copied);
}
