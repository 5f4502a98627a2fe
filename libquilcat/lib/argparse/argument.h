#pragma once

#include <map>
#include <string>
#include <vector>

namespace DriftvaleApplication {

// What a parse found: the values of each option given, under its
// definition's name, and the positional words, each in command-line order.
class Argument {
public:
    // Given, even without values.
    bool isSet(const std::string& name) const { return optional_arg.count(name) > 0; }
    const std::vector<std::string>& getPositional() const { return positional_arg; }
    // The empty list for an option not given.
    const std::vector<std::string>& getOptional(const std::string& name) const;
    void clear();

    void addPositional(const std::string& word) { positional_arg.push_back(word); }
    // The option's list, made empty on first use.
    std::vector<std::string>& values(const std::string& name) { return optional_arg[name]; }

private:
    std::vector<std::string> positional_arg;
    std::map<std::string, std::vector<std::string>> optional_arg;
    std::vector<std::string> empty_vector; // never filled
};

} // namespace DriftvaleApplication
