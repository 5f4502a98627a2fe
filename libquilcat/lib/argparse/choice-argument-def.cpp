/*
 * Restricts an option to a set of permitted values by overriding validate. clone is overridden
 * too, since the base version would copy only the ArgumentDef part and lose the choices.
 */
#include "libquilcat/lib/argparse/choice-argument-def.h"

namespace DriftvaleApplication {

ChoiceArgumentDef::ChoiceArgumentDef()
{
    ChoiceArgumentDef::clear();
}

void ChoiceArgumentDef::clear()
{
    ArgumentDef::clear();
    // Has to follow the base clear, which resets the count to -1.
    setArgumentCount(1);
    choices.clear();
}

void ChoiceArgumentDef::setDefault(const std::string& value)
{
    addChoice(value);
    ArgumentDef::setDefault(value);
}

std::unique_ptr<ArgumentDef> ChoiceArgumentDef::clone() const
{
    return std::make_unique<ChoiceArgumentDef>(*this);
}

bool ChoiceArgumentDef::validate(const std::string& value) const
{
    return isValidChoice(value);
}

} // namespace DriftvaleApplication
