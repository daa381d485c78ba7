/*
 * Answers a user request variable for a named account, under the user database's lock. The value
 * is one of five usage counters as a DWORD, or the closing balance in whole units as a clamped
 * signed integer.
 */
#include "engine/access/AccessSession.h"

#include "engine/access/GroupMemberDatabase.h"
#include "engine/access/RequestVariables.h"
#include "foundation/NVDataObject.h"
#include "foundation/ScopedLock.h"

#include <algorithm>
#include <cstdint>
#include <limits>

bool GetUserRequestValue(CGroupMemberDatabase& users, const std::string& userName, DWORD index,
                         CNVDataObject& data) {
    static constexpr CUser::Counter kCounters[] = {
        CUser::ClientSendTraffic,
        CUser::ClientRecvTraffic,
        CUser::NonClientSendTraffic,
        CUser::NonClientRecvTraffic,
        CUser::TimeOnLine,
    };
    // FALSE means the index is not a user variable; TRUE with data left unset means there is no
    // such account.
    if (index < RequestUserClientSendTraffic || index > RequestUserAccountBalance)
        return false;
    CScopedLock lock(users);
    CUser* user = users.FindUserAccount(userName);
    if (user == nullptr)
        return true;
    if (index != RequestUserAccountBalance) {
        // The indices below the balance's index map in order onto kCounters.
        data.SetDWORD(user->GetCounter(kCounters[index - RequestUserClientSendTraffic]));
        return true;
    }
    user->UpdateBalance();
    const std::int64_t units = user->GetAmount(CUser::ClosingBalance).GetWholeUnits();
    constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
    // Example: a balance of 3,000,000,000 units is reported as 2,147,483,647.
    data.SetInt(static_cast<std::int32_t>(std::clamp(units, low, high)));
    return true;
}
