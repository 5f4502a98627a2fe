/*
 * Stores handlers in two maps, one by command byte and action, one by command byte alone, and
 * finds them again. AddCutKeeper and AddAdmission write into the same entries as AddAction. No
 * lock is taken, so adding must not run alongside lookups.
 */
#include "testserver/handler-table.h"

int ReadNothing(ServerChannel&, PObject& decoded)
{
    decoded.asMap();
    return 0;
}

void HandlerTable::AddAction(unsigned char command, const std::string& action, Answer answer,
                             ErrorNumbering numbering)
{
    // Fields are set one by one, since a keep_cut or admit_unconnected stored earlier in this
    // entry has to survive.
    Handler& h = m_actions[{command, action}];
    h.name = action;
    h.read = nullptr;
    h.answer = std::move(answer);
    h.numbering = numbering;
    h.sends_content = false;
}

void HandlerTable::AddContentAction(unsigned char command, const std::string& action, Answer answer)
{
    AddAction(command, action, std::move(answer));
    // Has to follow AddAction, which resets the flag to false.
    m_actions[{command, action}].sends_content = true;
}

void HandlerTable::AddSections(unsigned char command, const std::string& name, SectionReader read,
                               Answer answer)
{
    Handler& h = m_sections[command];
    h.name = name;
    h.read = std::move(read);
    h.answer = std::move(answer);
    h.numbering = nullptr;
    h.sends_content = false;
}

void HandlerTable::AddCutKeeper(unsigned char command, const std::string& action, CutKeeper keep)
{
    m_actions[{command, action}].keep_cut = std::move(keep);
}

void HandlerTable::AddAdmission(unsigned char command, const std::string& action, Admission admit)
{
    m_actions[{command, action}].admit_unconnected = std::move(admit);
}

const Handler* HandlerTable::FindAction(unsigned char command, const std::string& action) const
{
    const auto it = m_actions.find({command, action});
    return it == m_actions.end() ? nullptr : &it->second;
}

const Handler* HandlerTable::FindSections(unsigned char command) const
{
    const auto it = m_sections.find(command);
    return it == m_sections.end() ? nullptr : &it->second;
}

bool HandlerTable::HasActions(unsigned char command) const
{
    // The empty string sorts before other actions, so this lands on the command's first entry if
    // it has one, otherwise on a later command or the end.
    const auto it = m_actions.lower_bound({command, std::string()});
    return it != m_actions.end() && it->first.first == command;
}
