/*
 * Holds one option's names, texts, value count and required flag, and renders them for help output
 * through namePart, which both toUsage and toHelp build on. The name setters drop unusable forms
 * silently, so isValid is the check that tells whether a name and at least one option form were
 * really set.
 */
#include "libquilcat/lib/argparse/argument-def.h"

namespace DriftvaleApplication {

ArgumentDef::ArgumentDef()
{
    ArgumentDef::clear();
}

void ArgumentDef::clear()
{
    long_name.clear();
    short_name.clear();
    name.clear();
    default_value.clear();
    description.clear();
    argument_count = -1;
    required = false;
}

void ArgumentDef::setDefault(const std::string& value)
{
    default_value = value;
}

bool ArgumentDef::isValid() const
{
    return (!long_name.empty() || !short_name.empty()) && !name.empty();
}

std::string ArgumentDef::namePart() const
{
    if (long_name.empty())
        return "-" + short_name;
    if (short_name.empty())
        return "--" + long_name;
    return "-" + short_name + ", --" + long_name;
}

std::string ArgumentDef::toUsage() const
{
    return required ? namePart() : "[" + namePart() + "]";
}

std::string ArgumentDef::toHelp() const
{
    return namePart() + "\t" + description;
}

std::unique_ptr<ArgumentDef> ArgumentDef::clone() const
{
    return std::make_unique<ArgumentDef>(*this);
}

bool ArgumentDef::validate(const std::string&) const
{
    return true;
}

void ArgumentDef::setShortName(char c)
{
    // Spelled-out ranges keep the test independent of the locale, unlike isalnum. A rejected
    // character leaves the earlier short name in place.
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum)
        short_name.assign(1, c);
}

void ArgumentDef::setLongName(const std::string& name)
{
    if (name.empty() || name[0] != '-')
        long_name = name;
}

} // namespace DriftvaleApplication
