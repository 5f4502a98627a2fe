#include "testserver/resume-tokens.h"

#include <random>

std::string ResumeTokens::Issue(uint64_t view_id)
{
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string tail;
    for (int i = 0; i < 16; ++i) {
        tail += kHex[random() % 16];
    }
    const std::lock_guard<std::mutex> hold(m_lock);
    // The count keeps tokens apart, the random part keeps a client from
    // guessing another transfer's.
    const std::string token = "rt-" + std::to_string(++m_issued) + "-" + tail;
    m_tokens[token].view_id = view_id;
    return token;
}

ResumeTokens::State ResumeTokens::Find(const std::string& token, uint64_t view_id, Pinned& pinned) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end() || found->second.view_id != view_id) {
        return State::kUnknown;
    }
    if (!found->second.pinned) {
        return State::kFree;
    }
    pinned = found->second.what;
    return State::kPinned;
}

void ResumeTokens::Pin(const std::string& token, const Pinned& pinned)
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end() || found->second.pinned) {
        return;
    }
    found->second.pinned = true;
    found->second.what = pinned;
}
