/*
 * Connects link log-ons to the engine's user accounts: a lookup that reads an account's password
 * and enabled flag, and one process-wide log-on throttle, whose bursts go to the system event log.
 */
#include "engine/framework/UserAccounts.h"

#include "engine/ServiceTexts.h"
#include "engine/access/User.h"
#include "engine/framework/EngineHost.h"
#include "platform/service/EventLog.h"

#include <string>

namespace {

void ReportLogOnBurst(const CLinkLogOnThrottle::Burst& burst) {
    using namespace ServiceTexts;
    // The source is registered once, on the first burst; a null handle stays, and no burst is
    // reported after that.
    static EVENTSOURCE_HANDLE const source = RegisterEventSource(nullptr, kServiceName);
    if (source == nullptr)
        return;
    const std::string failures = std::to_string(burst.failures);
    // There are two strings: the address, then the account for a burst that starts (a warning) or
    // the failure count for one that has ended.
    const char* strings[] = {burst.address.c_str(),
                             burst.started ? burst.account.c_str() : failures.c_str()};
    ReportEvent(source, burst.started ? EVENTLOG_WARNING_TYPE : EVENTLOG_INFORMATION_TYPE, 0,
                burst.started ? EVMSG_LOGONFAILURES : EVMSG_LOGONFAILURESENDED, nullptr, 2, 0,
                strings, nullptr);
}

}  // namespace

CGroupMemberDatabase& EngineUserDatabase() { return IEngineHost::Instance().GetUserDatabase(); }

CLinkUserLookup LinkUserLookup(bool enabledOnly) {
    return [enabledOnly](const std::string& userName, std::string& password) {
        bool enabled = false;
        const bool found = WithUserAccount(userName, [&](CUser& user) {
            enabled = user.GetAccountEnabled() != FALSE;
            password = user.GetPassword();
        });
        // A missing account fails; a disabled one fails only when enabledOnly is set.
        return found && (enabled || !enabledOnly);
    };
}

CLinkLogOnThrottle& EngineLogOnThrottle() {
    // Never destroyed: a session thread may still be answering as the process ends.
    static CLinkLogOnThrottle* const throttle = new CLinkLogOnThrottle(ReportLogOnBurst);
    return *throttle;
}
