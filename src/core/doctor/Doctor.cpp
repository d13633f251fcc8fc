#include "core/doctor/Doctor.h"

namespace ambervale::doctor {

std::vector<Doctor::Check> Doctor::run(const Inputs& /*inputs*/) {
    // The individual checks belong to the setup-check subsystem; none is in place yet.
    return {};
}

} // namespace ambervale::doctor
