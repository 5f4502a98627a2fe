/*
 * Describes a two-section rule file through schema tables, reads it into a list that init must
 * have prepared, and answers from a file name's extension whether the content has to be hashed.
 */
#include "filter/force-hash-check-list.h"

#include "filter/byte-match.h"
#include "filter/parser.h"
#include "filter/rule-file.h"

namespace {

const schema_key kHashCheckVersionKeys[] = {
    schema_key_of<&ForceHashCheckListVersionSection::major>("major"),
    schema_key_of<&ForceHashCheckListVersionSection::minor>("minor"),
};

const schema_key kHashCheckFileKeys[] = {
    schema_key_of<&ForceHashCheckListFileSection::force_hash_ext>("force_hash_ext"),
};

// Names are compared with strcmp when a line is read, so "[file]" does not select "File".
const schema_section kHashCheckSections[] = {
    schema_section_of<&ForceHashCheckList::version>("Version", kHashCheckVersionKeys),
    schema_section_of<&ForceHashCheckList::file>("File", kHashCheckFileKeys),
};

} // namespace

const schema_parser force_hash_check_list_schema = schema_parser_of(1, 1, kHashCheckSections);

int force_hash_check_list_init(ForceHashCheckList* list)
{
    list->version = {0, 0};
    return vt_string_set_init(&list->file.force_hash_ext, 4);
}

void force_hash_check_list_destroy(ForceHashCheckList* list)
{
    list->version = {0, 0};
    vt_string_set_destroy(&list->file.force_hash_ext);
}

int force_hash_check_list_read(ForceHashCheckList* list, const char* path)
{
    if (read_rule_file(path, &force_hash_check_list_schema, list, list->version.major, list->version.minor))
        return 0;
    // A refused file may have stored some extensions before the error; freeing them keeps half a
    // list from being used.
    force_hash_check_list_destroy(list);
    return -1;
}

int force_hash_extension_test(const ForceHashCheckList* list, const char* name)
{
    if (!name || !*name)
        return -1;
    return ExtensionListed(list->file.force_hash_ext, FileExtension(name)) ? 1 : 0;
}
