/*
 * Looks up an option's values without creating an entry, so asking about an option does not make
 * isSet true for it.
 */
#include "libquilcat/lib/argparse/argument.h"

namespace DriftvaleApplication {

const std::vector<std::string>& Argument::getOptional(const std::string& name) const
{
    const auto found = optional_arg.find(name);
    return found == optional_arg.end() ? empty_vector : found->second;
}

void Argument::clear()
{
    positional_arg.clear();
    optional_arg.clear();
}

} // namespace DriftvaleApplication
