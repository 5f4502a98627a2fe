#pragma once

#include <string>
#include <vector>

// The long options of one of the program's verbs: texts, decimal numbers
// within a range, and flags without a value.
struct TextOption {
    const char* name;
    std::string* to;
};
struct NumberOption {
    const char* name;
    long* to;
    long low;
    long high;
};
struct FlagOption {
    const char* name;
    bool* to;
};

// Reads argv[first..] into the options: 0, or 2 after the usage or the
// reason on standard error. Every argument must be an option.
int ParseLongOptions(int argc, char* argv[], int first, const std::vector<TextOption>& texts,
                     const std::vector<NumberOption>& numbers, const std::vector<FlagOption>& flags,
                     const char* usage);
