/*
 * Notes each watch request as text in a call record, for example AddWatch(/data, 7), and does
 * nothing else with it.
 */
#include "client/core/detector.h"

#include <string>

Detector::Detector() : m_calls("detector_debug", "Detector") {}

void Detector::AddWatch(const ustring& local_path, uint64_t sess_id)
{
    m_calls.Add("AddWatch(" + local_path.str() + ", " + std::to_string(sess_id) + ")");
}

void Detector::RemoveWatch(uint64_t sess_id)
{
    m_calls.Add("RemoveWatch(" + std::to_string(sess_id) + ")");
}
