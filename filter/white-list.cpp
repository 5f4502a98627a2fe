/*
 * Reads the permitted file extensions through a constant schema and tests a file name's extension
 * against them. The tables tie sections and keys to fields of WhiteList, so the parser stores
 * straight into the caller's record. Initialise a list before reading it, since the set needs
 * slots to take items.
 */
#include "filter/white-list.h"

#include "filter/byte-match.h"
#include "filter/parser.h"
#include "filter/rule-file.h"

namespace {

// The schema holds pointers to these tables, so they need static storage.
const schema_key kWhiteListVersionKeys[] = {
    schema_key_of<&WhiteListVersionSection::major>("major"),
    schema_key_of<&WhiteListVersionSection::minor>("minor"),
};

const schema_key kWhiteListFileKeys[] = {
    schema_key_of<&WhiteListFileSection::white_ext>("white_ext"),
};

const schema_section kWhiteListSections[] = {
    schema_section_of<&WhiteList::version>("Version", kWhiteListVersionKeys),
    schema_section_of<&WhiteList::file>("File", kWhiteListFileKeys),
};

} // namespace

const schema_parser white_list_schema = schema_parser_of(1, 1, kWhiteListSections);

int white_list_init(WhiteList* list)
{
    list->version = {0, 0};
    return vt_string_set_init(&list->file.white_ext, 4);
}

void white_list_destroy(WhiteList* list)
{
    list->version = {0, 0};
    vt_string_set_destroy(&list->file.white_ext);
}

int white_list_read(WhiteList* list, const char* path)
{
    if (read_rule_file(path, &white_list_schema, list, list->version.major, list->version.minor))
        return 0;
    // Items stored before the refusal would otherwise still permit files. The set now has no
    // slots, so another read needs white_list_init first.
    white_list_destroy(list);
    return -1;
}

int white_list_test(const WhiteList* list, const char* name)
{
    if (!name || !*name)
        return -1;
    return ExtensionListed(list->file.white_ext, FileExtension(name)) ? 0 : -1;
}
