#pragma once

#include <set>
#include <string>

#include "libquilcat/lib/argparse/argument-def.h"

namespace DriftvaleApplication {

// An option whose values must be among its choices; one value unless told
// otherwise. A value given after "=" is taken unchecked, as for any option.
class ChoiceArgumentDef : public ArgumentDef {
public:
    ChoiceArgumentDef();

    void clear() override;
    // The default becomes one of the choices.
    void setDefault(const std::string& value) override;
    std::unique_ptr<ArgumentDef> clone() const override;
    bool validate(const std::string& value) const override;

    void addChoice(const std::string& choice) { choices.insert(choice); }
    bool isValidChoice(const std::string& value) const { return choices.count(value) > 0; }

private:
    std::set<std::string> choices;
};

} // namespace DriftvaleApplication
