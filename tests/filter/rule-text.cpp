/*
 * Turns the work of the parser and the printer into strings and vectors that tests can compare.
 * ParseText goes through a real file, because parse takes a path, and collects the result, the
 * code and both output streams in one ParseRun.
 */
#include "tests/filter/rule-text.h"

#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>

#include "filter/parser.h"
#include "tests/support/temp-dir.h"

namespace dvtest {

ParseRun ParseText(const std::string& text, const schema_parser* schema, void* result)
{
    TempDir dir;
    const std::string path = dir / "rules.filter";
    WriteFile(path, text);
    ParseRun run{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    run.result = parse(path.c_str(), schema, result, &run.code);
    std::fflush(stdout);
    run.err = testing::internal::GetCapturedStderr();
    run.out = testing::internal::GetCapturedStdout();
    return run;
}

std::vector<std::string> Items(const value_type_string_set& set)
{
    std::vector<std::string> items;
    for (size_t i = 0; i < set.used; ++i)
        items.emplace_back(set.set[i].get());
    return items;
}

std::string PrintFilter(const Filter& filter)
{
    char* data = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&data, &size);
    EXPECT_EQ(filter_print(&filter, out), 0);
    // Closing completes data and size, so the string may be built only after it; the buffer is
    // then freed by hand.
    std::fclose(out);
    std::string text(data, size);
    std::free(data);
    return text;
}

} // namespace dvtest
