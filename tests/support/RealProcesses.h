#pragma once
// The real process table, for tests that start real processes and ask about them.

#include "platform/linux/LinuxProcessTable.h"

namespace ambervale::testing {

inline const platform::LinuxProcessTable& realProcesses() {
    static const platform::LinuxProcessTable table;
    return table;
}

inline std::shared_ptr<const platform::ProcessTable> sharedRealProcesses() {
    static const auto table = std::make_shared<const platform::LinuxProcessTable>();
    return table;
}

} // namespace ambervale::testing
