/*
 * Writes and reads an entry's index record, and answers its value indexes for purge criteria and
 * the console. Serialize follows the record order of CacheFormat.h, clamping times on the way out
 * and bounding strings on the way in. GetValue reads the shared totals through m_totals for
 * efficiency, and the clock for ages.
 */
#include "proxies/web/cache/CacheEntry.h"

#include "engine/access/RequestVariables.h"
#include "foundation/Archive.h"
#include "foundation/NVDataObject.h"
#include "proxies/web/cache/CacheFormat.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>

IMPLEMENT_SERIAL(CCacheEntry, CObject, 1)

namespace {

constexpr std::int64_t kMaxStoredTime = std::numeric_limits<DWORD>::max();

// Fits a time into the record's 4 unsigned bytes: -5 is written as 0, and anything above
// kMaxStoredTime as kMaxStoredTime.
std::time_t ClampTime(std::int64_t time) {
    return static_cast<std::time_t>(std::clamp<std::int64_t>(time, 0, kMaxStoredTime));
}

std::string ReadRecordText(CArchive& ar) {
    std::string text = ar.ReadString();
    if (text.size() > CacheFormat::kMaxRecordText)
        throw new CArchiveException(CArchiveException::generic);
    return text;
}

// Whole hours from `since` to now; 0 when `since` lies ahead (the clock moved back).
DWORD HoursSince(std::int64_t since) {
    const std::int64_t seconds = static_cast<std::int64_t>(std::time(nullptr)) - since;
    if (seconds <= 0)
        return 0;
    // Hours round down, so 7199 seconds gives 1, and the result is capped at the DWORD maximum.
    return static_cast<DWORD>(std::min<std::int64_t>(seconds / CacheFormat::kSecondsPerHour,
                                                     std::numeric_limits<DWORD>::max()));
}

}  // namespace

bool CCacheEntry::IsValidFileName(std::string_view name) {
    return name.size() == CacheFormat::kFileNameLength &&
           std::all_of(name.begin(), name.end(), [](char c) {
               // Only upper-case letters and digits pass, so "0000000a" fails, as does a name of
               // any other length.
               return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
           });
}

void CCacheEntry::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        ar << m_url << m_fileName;
        ar.WriteTime(ClampTime(GetLastChecked()));
        ar.WriteTime(ClampTime(m_lastModified));
        ar << m_contentType << m_size << GetHits();
        return;
    }
    // All fields go into locals first, and the members are set only after the last read, so a
    // record that throws part way leaves the entry unchanged.
    std::string url = ReadRecordText(ar);
    std::string fileName = ReadRecordText(ar);
    const std::int64_t lastChecked = ar.ReadTime();
    const std::int64_t lastModified = ar.ReadTime();
    std::string contentType = ReadRecordText(ar);
    DWORD size = 0, hits = 0;
    ar >> size >> hits;
    m_url = std::move(url);
    m_fileName = std::move(fileName);
    SetLastChecked(lastChecked);
    m_lastModified = lastModified;
    m_contentType = std::move(contentType);
    m_size = size;
    SetHits(hits);
}

void CCacheEntry::GetValue(DWORD index, CNVDataObject& data) const {
    switch (index) {
    case CacheEntryURL: data.SetString(m_url); break;
    case CacheEntryFileName: data.SetString(m_fileName); break;
    case CacheEntrySize: data.SetDWORD(m_size); break;
    case CacheEntryContentType: data.SetString(m_contentType); break;
    case CacheEntryHits: data.SetDWORD(GetHits()); break;
    case CacheEntryHitsTimesSize: data.SetDouble(GetHitsTimesSize()); break;
    case CacheEntryEfficiency: {
        const double served = m_totals ? m_totals->served.load() : 0.0;
        const double total = m_totals ? m_totals->size.load() : 0.0;
        // No totals, or nothing served, gives 100.0 and never divides by zero. For example, 4
        // hits, 1000 total bytes and 2000 served give 4 * 1000 * 100 / 2000 = 200.
        data.SetDouble(served == 0.0 ? 100.0 : GetHits() * total * 100.0 / served);
        break;
    }
    case CacheEntryHoursSinceChecked:
        data.SetDWORD(HoursSince(std::max(GetLastChecked(), GetLastHit())));
        break;
    case CacheEntryHoursSinceModified: data.SetDWORD(HoursSince(m_lastModified)); break;
    // Any other index leaves `data` untouched.
    default: break;
    }
}
