// The fixes that repair an account's private copy of Claude desktop, on the bundle fixture: "Update"
// copies it afresh and "Reapply" tints it again, each clearing an earlier error on success, setting
// it on failure, and checking again 1 s after.

#include "app/shell/Composition.h"
#include "support/AppModelFixture.h"
#include "support/DesktopTestSupport.h"
#include "support/Fixtures.h"

#include "core/doctor/Doctor.h"
#include "core/profiles/ProfileColors.h"
#include "core/profiles/ProfileCopies.h"
#include "core/profiles/ProfileRegistry.h"

#include <filesystem>

using namespace ambervale;
using namespace ambervale::app;
using ambervale::doctor::Doctor::Fix;
namespace fs = std::filesystem;

namespace {

class AppModelDoctorFixes : public fixtures::AppModelFixture {
protected:
    std::unique_ptr<AppModel> model() {
        auto s = services();
        s.desktop = std::shared_ptr<const platform::DesktopPlatform>(desktop, &desktop->recording);
        auto m = std::make_unique<AppModel>(false, Composition::withSystemDefaults(std::move(s)));
        scheduler->runBackground(); // what the construction left to do
        return m;
    }

    // Applies the fix, runs its work, and expects the checks 1 s later.
    void applyAndRecheck(AppModel& m, const Fix& fix) {
        m.apply(fix);
        scheduler->runBackground();
        scheduler->advance(Seconds(0.9));
        EXPECT_FALSE(m.doctorRunning());
        scheduler->advance(Seconds(0.1));
        EXPECT_TRUE(m.doctorRunning());
        scheduler->runBackground();
    }

    ambervale::testing::ClaudeAppBundle app =
        ambervale::testing::ClaudeAppBundle::create(home.path() / "Applications", "2.0.0");
    std::shared_ptr<ambervale::testing::TestPlatform> desktop = std::make_shared<ambervale::testing::TestPlatform>();
};

TEST_F(AppModelDoctorFixes, UpdateCopiesTheBundleAndReapplyTintsIt) {
    profiles::ClaudeProfile work = ambervale::testing::makeAccount("work", app.path());
    work.desktop->color = "teal";
    ASSERT_TRUE(profiles::ProfileRegistry::add(work).ok());
    auto m = model();
    const fs::path copy = profiles::ProfileManager::clonePath("work");

    m->setLastError("an earlier failure");
    applyAndRecheck(*m, Fix::updateCopy("work"));
    EXPECT_EQ(m->lastError(), std::nullopt);
    EXPECT_TRUE(fs::exists(copy / "Contents" / "MacOS" / "Claude"));
    EXPECT_EQ(profiles::ProfileManager::copyState(work), profiles::ProfileManager::CopyState::current);

    // An update of the shared app replaced the copy's icon: "Reapply" puts the tint back.
    fs::remove(platform::customIconFile(copy));
    ASSERT_FALSE(profiles::ProfileColors::hasCustomIcon(copy.string()));
    m->setLastError("an earlier failure");
    applyAndRecheck(*m, Fix::reapplyColor("work"));
    EXPECT_EQ(m->lastError(), std::nullopt);
    EXPECT_TRUE(profiles::ProfileColors::hasCustomIcon(copy.string()));
}

TEST_F(AppModelDoctorFixes, AFailedUpdateOrTintSaysWhy) {
    profiles::ClaudeProfile lost = ambervale::testing::makeAccount("lost", home.path() / "Nowhere" / "Claude.app");
    lost.desktop->color = "red";
    ASSERT_TRUE(profiles::ProfileRegistry::add(lost).ok());
    auto m = model();

    applyAndRecheck(*m, Fix::updateCopy("lost"));
    ASSERT_TRUE(m->lastError().has_value());
    EXPECT_TRUE(m->lastError()->starts_with("Could not copy Claude.app: ")) << *m->lastError();

    applyAndRecheck(*m, Fix::reapplyColor("lost"));
    EXPECT_EQ(m->lastError(), "Could not read Claude's icon to tint it.");
}

} // namespace
