/*
 * Builds one getopt_long table from three lists of options and writes each value through the
 * pointer in its entry. An option that is not given leaves its target alone, so callers put
 * defaults there first. After an error, options read earlier are already stored.
 */
#include "testclient/long-options.h"

#include <getopt.h>

#include <cstdio>

#include "testclient/number-option.h"

int ParseLongOptions(int argc, char* argv[], int first, const std::vector<TextOption>& texts,
                     const std::vector<NumberOption>& numbers, const std::vector<FlagOption>& flags,
                     const char* usage)
{
    std::vector<option> longs;
    for (const TextOption& t : texts) {
        // With a null flag and a value of 0, getopt_long returns 0 for a known option, so any
        // other value below is an error.
        longs.push_back({t.name, required_argument, nullptr, 0});
    }
    for (const NumberOption& n : numbers) {
        longs.push_back({n.name, required_argument, nullptr, 0});
    }
    for (const FlagOption& f : flags) {
        longs.push_back({f.name, no_argument, nullptr, 0});
    }
    longs.push_back({nullptr, 0, nullptr, 0});
    optind = first;
    int index = 0;
    for (int c = 0; (c = getopt_long(argc, argv, "", longs.data(), &index)) != -1;) {
        if (c != 0) {
            std::fputs(usage, stderr);
            return 2;
        }
        // The name comes from the table, not from argv, so an abbreviated option still matches its
        // entry.
        const std::string name = longs[index].name;
        for (const TextOption& t : texts) {
            if (name == t.name) {
                *t.to = optarg;
            }
        }
        for (const FlagOption& f : flags) {
            if (name == f.name) {
                *f.to = true;
            }
        }
        for (const NumberOption& n : numbers) {
            if (name == n.name && !ParseNumber(optarg, n.low, n.high, *n.to)) {
                std::fprintf(stderr,
                             "driftvale-testclient: --%s wants a number from %ld to %ld, not \"%s\"\n",
                             n.name, n.low, n.high, optarg);
                return 2;
            }
        }
    }
    if (optind != argc) {
        std::fputs(usage, stderr);
        return 2;
    }
    return 0;
}
