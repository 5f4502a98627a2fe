#pragma once

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "libquilcat/lib/argparse/argument-def.h"
#include "libquilcat/lib/argparse/argument.h"

namespace DriftvaleApplication {

// Parses command words against option definitions: options first, each
// followed by its values, then positional words. "-h"/"--help" is always
// known and recorded under "help"; what to do about it is the caller's call.
// A parse stops at its first error, whose text getLastErrorMessage gives.
class ArgumentParser {
public:
    ArgumentParser();

    // -1 for a definition without a name or without any option form;
    // otherwise a copy is kept (the first of equal names wins).
    int addArgumentDef(const ArgumentDef& def);
    void setProgramName(const std::string& name) { program_name = name; }
    void setUsage(const std::string& text) { usage = text; }
    void setDescription(const std::string& text) { description = text; }
    // -1: any number of positional words.
    void setPositionalCount(int count) { positional_count = count; }

    // argv[1] to argv[argc - 1]. 0, or -1 at the first error.
    int parse(int argc, const char* const* argv, Argument& result);
    int parse(const std::vector<std::string>& words, Argument& result);
    std::string getLastErrorMessage() const { return error.str(); }
    void printHelp(std::ostream& os) const;
    void clear();

private:
    const ArgumentDef* match(const std::string& word, std::string& value);
    bool takeValues(const ArgumentDef& def, Argument& result);
    bool validateResult(const Argument& result);
    bool atValueWord() const;

    std::vector<std::unique_ptr<ArgumentDef>> definitions;
    std::string description;
    std::string program_name;
    std::string usage;
    int positional_count = -1;
    std::vector<std::string> input_args;
    size_t current_index = 0;
    std::ostringstream error;
    ArgumentDef help_def;
};

} // namespace DriftvaleApplication
