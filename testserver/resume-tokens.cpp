/*
 * Hands out tokens for views and ties each to the first transfer pinned to it. Issue and Pin
 * change m_tokens and write a matching entry to the state file under one hold of m_lock; the
 * restore callbacks rebuild the same map from such entries. A token's entry has to be restored
 * before its pin.
 */
#include "testserver/resume-tokens.h"

#include <cstdlib>
#include <random>

namespace {

using Integer = PObject::integer_type;

} // namespace

ResumeTokens::ResumeTokens(StateFile& state) : m_state(state)
{
    // The callbacks capture this, so the object must stay alive and at its address as long as
    // state may call them.
    state.OnRestore("token",
                    [this](const PObject& value, std::string& error) { return RestoreToken(value, error); });
    state.OnRestore("pin",
                    [this](const PObject& value, std::string& error) { return RestorePin(value, error); });
}

std::string ResumeTokens::Issue(uint64_t view_id)
{
    static const char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string tail;
    for (int i = 0; i < 16; ++i) {
        // 16 divides the generator's range, so the remainder adds no bias; 16 digits make 64 bits.
        tail += kHex[random() % 16];
    }
    std::string token;
    {
        const std::lock_guard<std::mutex> hold(m_lock);
        // The count keeps tokens apart, the random part keeps a client from
        // guessing another transfer's.
        token = "rt-" + std::to_string(++m_issued) + "-" + tail;
        m_tokens[token].view_id = view_id;
        PObject entry;
        entry["token"]["token"] = token;
        entry["token"]["view_id"] = static_cast<Integer>(view_id);
        // Written before the token is returned, so no pin of it can reach the file ahead of it.
        m_state.Write({entry});
    }
    return token;
}

ResumeTokens::State ResumeTokens::Find(const std::string& token, uint64_t view_id, Pinned& pinned) const
{
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_tokens.find(token);
    // A token shown with another view's id counts as unknown. pinned is filled only for kPinned.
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
    // The first pin stands: a later one changes neither the map nor the file.
    if (found == m_tokens.end() || found->second.pinned) {
        return;
    }
    found->second.pinned = true;
    found->second.what = pinned;
    PObject entry;
    PObject& pin = entry["pin"];
    pin["token"] = token;
    pin["path"] = pinned.path;
    pin["record"] = pinned.record;
    pin["data"] = pinned.data;
    pin["is_delta"] = static_cast<Integer>(pinned.is_delta ? 1 : 0);
    m_state.Write({entry});
}

int ResumeTokens::RestoreToken(const PObject& value, std::string&)
{
    const std::string token = value["token"].asString().str();
    const std::lock_guard<std::mutex> hold(m_lock);
    m_tokens[token].view_id = value["view_id"].asUInt64();
    // "rt-N-...": the count goes on from the highest given.
    if (token.compare(0, 3, "rt-") == 0) {
        // strtoull stops at the second dash: "rt-7-..." gives 7, and the next token issued starts
        // with "rt-8-" unless a higher count was seen. Starting over would give counts out twice.
        const uint64_t n = std::strtoull(token.c_str() + 3, nullptr, 10);
        m_issued = n > m_issued ? n : m_issued;
    }
    return 0;
}

int ResumeTokens::RestorePin(const PObject& value, std::string& error)
{
    const std::string token = value["token"].asString().str();
    const std::lock_guard<std::mutex> hold(m_lock);
    const auto found = m_tokens.find(token);
    if (found == m_tokens.end()) {
        error = "a pin of a token never given";
        return -1;
    }
    found->second.pinned = true;
    found->second.what.path = value["path"].asString().str();
    found->second.what.record = value["record"];
    found->second.what.data = value["data"].asString().str();
    found->second.what.is_delta = value["is_delta"].asBool();
    return 0;
}
