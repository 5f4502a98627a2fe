/*
 * Turns the parser's three outcomes into accept or refuse, looking at the version only when
 * unknown keys were met.
 */
#include "filter/rule-file.h"

#include "filter/parser.h"

bool read_rule_file(const char* path, const schema_parser* schema, void* result, const int32_t& major,
                    const int32_t& minor)
{
    switch (parse(path, schema, result)) {
    case PARSE_DONE:
        return true;
    case PARSE_PARTIAL:
        // Read after parse has filled them: 1.3 passes, 1.0 and 2.0 do not.
        return major == 1 && minor >= 1;
    default:
        return false;
    }
}
