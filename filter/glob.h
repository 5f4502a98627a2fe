#pragma once

#include <string_view>

// Matches a whole file name against a pattern in which "*" stands for any run
// of bytes (empty, and "/" included) and every other character, "?" and "["
// included, for itself, ASCII letters without regard to case. Patterns may
// come from a server: the match needs no stack and at worst time proportional
// to the product of the two lengths. 0 the name matches, -1 it does not.
int filter_glob(const char* name, const char* pattern);

// The same on byte ranges; true when the name matches.
bool glob_match(std::string_view name, std::string_view pattern);
