/*
 * Turns command words into an Argument in two phases that share one cursor, current_index: leading
 * options with their values, then positional words. match finds the definition for an option word,
 * takeValues consumes the words after it, and validateResult checks counts and required options
 * once everything has been read. A failing step writes its text to error and parse returns -1 at
 * once, leaving in result whatever was gathered before. Definitions must be added before parse.
 */
#include "libquilcat/lib/argparse/argument-parser.h"

namespace DriftvaleApplication {

namespace {

bool IsShortOption(const std::string& word)
{
    // A lone "-" is no option and can be a value or positional word, while "-5" counts as an
    // option, so a negative number cannot be a separate value word.
    return word.size() >= 2 && word[0] == '-' && word[1] != '-';
}

bool IsLongOption(const std::string& word)
{
    return word.size() >= 3 && word.compare(0, 2, "--") == 0 && word[2] != '-';
}

bool IsOptionWord(const std::string& word)
{
    return IsShortOption(word) || IsLongOption(word);
}

bool Matches(const ArgumentDef& def, bool long_form, const std::string& option)
{
    const std::string& own = long_form ? def.getLongName() : def.getShortName();
    // An option text can be empty, as in "--=x"; without the first test it would match a
    // definition that has no long name.
    return !own.empty() && own == option;
}

} // namespace

ArgumentParser::ArgumentParser()
{
    clear();
    help_def.setShortName('h');
    help_def.setLongName("help");
    help_def.setName("help");
    help_def.setDescription("Show this help message");
}

int ArgumentParser::addArgumentDef(const ArgumentDef& def)
{
    if (!def.isValid())
        return -1;
    // The virtual clone keeps the derived type, so its own validate is the one takeValues calls.
    definitions.push_back(def.clone());
    return 0;
}

int ArgumentParser::parse(int argc, const char* const* argv, Argument& result)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i)
        words.emplace_back(argv[i]);
    return parse(words, result);
}

bool ArgumentParser::atValueWord() const
{
    return current_index < input_args.size() && !IsOptionWord(input_args[current_index]);
}

const ArgumentDef* ArgumentParser::match(const std::string& word, std::string& value)
{
    const bool long_form = IsLongOption(word);
    std::string option;
    if (long_form) {
        const size_t equals = word.find('=', 2);
        // For "--size=10" the "=" is at index 6, so option becomes the 4 characters "size" and
        // value becomes "10". The short form has no such split: "-s=10" looks for "s=10".
        option = word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (equals != std::string::npos)
            value = word.substr(equals + 1);
    } else {
        option = word.substr(1);
    }
    // The caller's definitions come before help_def, so one that uses "h" or "help" takes that
    // form over.
    for (const auto& def : definitions) {
        if (Matches(*def, long_form, option))
            return def.get();
    }
    if (Matches(help_def, long_form, option))
        return &help_def;
    error << "Global: "
          << "Invalid argument '" << word << "'";
    return nullptr;
}

bool ArgumentParser::takeValues(const ArgumentDef& def, Argument& result)
{
    const int count = def.getArgumentCount();
    // Must be read before values(), which creates the entry and would make the option look given
    // already.
    const bool given = result.isSet(def.getName());
    std::vector<std::string>& values = result.values(def.getName());
    if (given && count >= 0 && values.size() >= static_cast<size_t>(count)) {
        error << "Argument '" << def.getName() << "': "
              << "Expect " << count << " argument(s)"
              << "\n";
        return false;
    }
    // Values of a repeated option add up: with a count of 2, "-x a -x b" ends with both. A
    // negative count takes every word up to the next option, leaving none of them to be
    // positional.
    while (atValueWord() && (count < 0 || values.size() < static_cast<size_t>(count))) {
        const std::string& word = input_args[current_index];
        if (!def.validate(word)) {
            error << "Argument '" << def.getName() << "': "
                  << "'" << word << "' is not a valid argument"
                  << "\n";
            return false;
        }
        values.push_back(word);
        ++current_index;
    }
    return true;
}

bool ArgumentParser::validateResult(const Argument& result)
{
    // Final counts are checked here because "=" values bypass takeValues: "--x=1 --x=2" with a
    // count of 1 is caught by holding 2. help_def is not in definitions, so these checks skip it.
    for (const auto& def : definitions) {
        const bool given = result.isSet(def->getName());
        const int count = def->getArgumentCount();
        const size_t held = result.getOptional(def->getName()).size();
        if (given && count >= 0 && held != static_cast<size_t>(count)) {
            error << "Argument '" << def->getName() << "': "
                  << "Expect " << count << " arguments, "
                  << "but threre are " << held;
            return false;
        }
        if (!given && def->isRequired()) {
            error << "Argument '" << def->getName() << "': "
                  << "Required argument";
            return false;
        }
    }
    const size_t positionals = result.getPositional().size();
    if (positional_count >= 0 && positionals != static_cast<size_t>(positional_count)) {
        error << "Global: "
              << "Expect " << positional_count << " remainders, "
              << "but threre are " << positionals;
        return false;
    }
    return true;
}

int ArgumentParser::parse(const std::vector<std::string>& words, Argument& result)
{
    input_args = words;
    current_index = 0;
    error.str("");
    error.clear();
    result.clear();

    while (current_index < input_args.size() && IsOptionWord(input_args[current_index])) {
        std::string value;
        const ArgumentDef* def = match(input_args[current_index], value);
        if (!def)
            return -1;
        ++current_index;
        // An empty text after "=", as in "--x=", is treated like no "=" at all, so the following
        // words are taken as values.
        if (!value.empty())
            result.values(def->getName()).push_back(value);
        else if (!takeValues(*def, result))
            return -1;
    }
    for (; current_index < input_args.size(); ++current_index) {
        const std::string& word = input_args[current_index];
        if (IsOptionWord(word)) {
            error << "Global: "
                  << "'" << word << "' is not a valid positional argument";
            return -1;
        }
        result.addPositional(word);
    }
    return validateResult(result) ? 0 : -1;
}

void ArgumentParser::printHelp(std::ostream& os) const
{
    if (!usage.empty()) {
        os << usage << "\n";
        return;
    }
    os << "Usage: " << program_name << " ";
    for (const auto& def : definitions)
        os << def->toUsage() << " ";
    os << help_def.toUsage() << " "
       << "\n";
    if (!description.empty())
        os << description << "\n";
    os << "\n";
    os << "Required arguments: "
       << "\n";
    for (const auto& def : definitions) {
        if (def->isRequired())
            os << "    " << def->toHelp() << "\n";
    }
    os << "\n";
    os << "Optional arguments: "
       << "\n";
    for (const auto& def : definitions) {
        if (!def->isRequired())
            os << "    " << def->toHelp() << "\n";
    }
    os << "    " << help_def.toHelp() << "\n";
    os << "\n";
    os << "\n";
}

void ArgumentParser::clear()
{
    // help_def is left alone, so the built-in help option survives a clear; only the constructor
    // sets it up.
    definitions.clear();
    description.clear();
    usage.clear();
    program_name = "PROGRAM";
    positional_count = -1;
    input_args.clear();
    current_index = 0;
    error.str("");
    error.clear();
}

} // namespace DriftvaleApplication
