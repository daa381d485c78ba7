#include "proxies/web/RequestCollector.h"

#include "proxies/web/HeadEnd.h"

namespace {

constexpr char kLineEnd = '\n';
constexpr std::string_view kVersionMark = "HTTP/";

}  // namespace

CRequestCollector::EState CRequestCollector::Append(const void* bytes, std::size_t count) {
    if (count == 0 || m_state == tooLarge)
        return m_state;
    if (m_state == complete) {
        m_body.append(static_cast<const char*>(bytes), count);
        return m_state;
    }
    if (!m_buffer.Append(bytes, count)) {
        m_state = tooLarge;
        return m_state;
    }
    FindHeadEnd();
    return m_state;
}

void CRequestCollector::FindHeadEnd() {
    const std::string_view data(reinterpret_cast<const char*>(m_buffer.GetData()),
                                m_buffer.GetLength());
    // A terminator may straddle the previous end of the data: search again from a little
    // before it, so each byte is looked at a bounded number of times.
    const std::size_t from = m_scanned > kHeadEndOverlap ? m_scanned - kHeadEndOverlap : 0;
    m_scanned = data.size();

    if (m_lineEnd == 0) {
        const std::size_t lineEnd = data.find(kLineEnd, from);
        if (lineEnd != std::string_view::npos) {
            m_lineEnd = lineEnd + 1;
            m_versionless = data.substr(0, lineEnd).find(kVersionMark) == std::string_view::npos;
        }
    }
    const std::size_t headLength =
        m_lineEnd != 0 && m_versionless ? m_lineEnd : FindHeadTerminator(data, from);
    if (headLength == 0) {
        if (data.size() > kMaxHeadSize)
            m_state = tooLarge;
        return;
    }
    if (headLength > kMaxHeadSize) {
        m_state = tooLarge;
        return;
    }
    m_body.assign(data.substr(headLength));
    m_buffer.RemoveTail(data.size() - headLength);
    m_state = complete;
}

std::string_view CRequestCollector::GetHead() const {
    if (m_state != complete)
        return {};
    return std::string_view(reinterpret_cast<const char*>(m_buffer.GetData()),
                            m_buffer.GetLength());
}

std::string CRequestCollector::TakeBody() {
    std::string body;
    body.swap(m_body);
    return body;
}
