/*
 * Holds a set of naming rules and tells whether a path, size or attribute name breaks one. Rules
 * are loaded from a sectioned text file through the schema tables, and written back by printing to
 * memory and then replacing the file in one step. A path test splits the path into components,
 * runs each through the common rules and then those for its kind, and returns the code of the
 * first rule broken, or 0. The limits on file size and full path length are not part of that test
 * and have calls of their own.
 */
#include "filter/dv-filter.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <string_view>

#include "filter/byte-match.h"
#include "filter/glob.h"
#include "filter/parser.h"
#include "filter/printer.h"
#include "filter/rule-file.h"
#include "lib/fsbase/atomic-file.h"

namespace {

using std::string_view;

// Longest folder part that filter_test_path accepts, in bytes; a longer one gives FILTER_ERROR.
constexpr size_t kPathMax = 4095;
constexpr size_t kComponentMax = 511;
constexpr mode_t kFilterFileMode = 0600;

const schema_key kVersionKeys[] = {
    schema_key_of<&VersionSection::major>("major"),
    schema_key_of<&VersionSection::minor>("minor"),
};

// Two key names may lead to the same field, as with black_dir_prefix here. filter_print writes
// such a field under one name only, so a file that is read and written back loses the other
// spelling.
const schema_key kCommonKeys[] = {
    schema_key_of<&CommonSection::black_char>("black_char"),
    schema_key_of<&CommonSection::black_prefix>("black_prefix"),
    schema_key_of<&CommonSection::black_suffix>("black_suffix"),
    schema_key_of<&CommonSection::black_name>("black_name"),
    schema_key_of<&CommonSection::black_dir_prefix>("black_dir_prefix"),
    schema_key_of<&CommonSection::black_dir_prefix>("black_path_prefix_selective_sync"),
    schema_key_of<&CommonSection::max_length>("max_length"),
    schema_key_of<&CommonSection::max_path>("max_path"),
};

const schema_key kFileKeys[] = {
    schema_key_of<&FileSection::black_char>("black_char"),
    schema_key_of<&FileSection::black_prefix>("black_prefix"),
    schema_key_of<&FileSection::black_suffix>("black_suffix"),
    schema_key_of<&FileSection::black_glob>("black_glob"),
    schema_key_of<&FileSection::black_ext>("black_ext"),
    schema_key_of<&FileSection::black_ext>("black_ext_selective_sync"),
    schema_key_of<&FileSection::black_name>("black_name"),
    schema_key_of<&FileSection::black_name>("black_name_selective_sync"),
    schema_key_of<&FileSection::max_size>("max_size"),
    schema_key_of<&FileSection::max_size>("max_size_selective_sync"),
};

const schema_key kDirectoryKeys[] = {
    schema_key_of<&DirectorySection::black_char>("black_char"),
    schema_key_of<&DirectorySection::black_name>("black_name"),
    schema_key_of<&DirectorySection::black_prefix>("black_prefix"),
    schema_key_of<&DirectorySection::black_suffix>("black_suffix"),
};

const schema_key kEAKeys[] = {
    schema_key_of<&EASection::black_ea_name>("black_ea_name"),
};

const schema_section kSections[] = {
    schema_section_of<&Filter::version>("Version", kVersionKeys),
    schema_section_of<&Filter::common>("Common", kCommonKeys),
    schema_section_of<&Filter::file>("File", kFileKeys),
    schema_section_of<&Filter::directory>("Directory", kDirectoryKeys),
    schema_section_of<&Filter::ea>("EA", kEAKeys),
};

// The sets of a filter; the first kWideSets (those of Common and File) start
// with 4 slots, the others with 2.
constexpr size_t kWideSets = 9;

// Lets init, copy and destroy treat the sets alike. A new set must be added here or it is never
// initialised, copied or freed, and the sets of Common and File must stay in front to match
// kWideSets. As a template it serves both const and non-const filters.
template <class F>
auto SetsOf(F& f)
{
    return std::array{&f.common.black_name,       &f.common.black_prefix,    &f.common.black_suffix,
                      &f.common.black_dir_prefix, &f.file.black_prefix,      &f.file.black_suffix,
                      &f.file.black_glob,         &f.file.black_ext,         &f.file.black_name,
                      &f.directory.black_name,    &f.directory.black_prefix, &f.directory.black_suffix,
                      &f.ea.black_ea_name};
}

template <class F>
auto StringsOf(F& f)
{
    return std::array{&f.common.black_char, &f.file.black_char, &f.directory.black_char};
}

// The character rule: the name holds any byte of chars; no chars block nothing.
bool string_match(const value_type_string& chars, string_view name)
{
    if (!chars.str)
        return false;
    for (const char c : name) {
        // chars is a list of single bytes, not a pattern, and letters match in either case. A
        // multi-byte UTF-8 character in it would match on any one of its bytes.
        for (const char* b = chars.str.get(); *b; ++b) {
            if (FoldAscii(static_cast<unsigned char>(c)) == FoldAscii(static_cast<unsigned char>(*b)))
                return true;
        }
    }
    return false;
}

enum class SetRule { kName, kPrefix };

// Compares the whole name with each item, or only its beginning, depending on rule; ASCII case is
// ignored in both.
bool string_set_match(const value_type_string_set& set, string_view name, SetRule rule)
{
    for (size_t i = 0; i < set.used; ++i) {
        const string_view item(set.set[i].get());
        if (rule == SetRule::kName ? EqualsFolded(name, item) : StartsWithFolded(name, item))
            return true;
    }
    return false;
}

bool string_set_suffix_match(const value_type_string_set& set, string_view name)
{
    for (size_t i = 0; i < set.used; ++i) {
        if (EndsWithFolded(name, set.set[i].get()))
            return true;
    }
    return false;
}

// The path is the item or lies under it.
bool path_match(const value_type_string_set& set, string_view path)
{
    for (size_t i = 0; i < set.used; ++i) {
        const string_view item(set.set[i].get());
        // The byte after the item must end a component: "/a/b" matches "/a/b" and "/a/b/c" but not
        // "/a/bc". The size test comes first, so path[item.size()] is read only when it exists.
        if (StartsWithFolded(path, item) && (path.size() == item.size() || path[item.size()] == '/'))
            return true;
    }
    return false;
}

// Applies to file and folder names alike. The order of the tests decides which code is reported
// when a name breaks several rules, and a max_length of 0 means no limit.
int match_common_section_rules(const CommonSection& common, string_view name)
{
    if (common.max_length != 0 && name.size() > common.max_length)
        return FILTER_COMMON_NAME_LEN;
    if (string_match(common.black_char, name))
        return FILTER_COMMON_CHAR;
    if (string_set_match(common.black_name, name, SetRule::kName))
        return FILTER_COMMON_NAME;
    if (string_set_match(common.black_prefix, name, SetRule::kPrefix))
        return FILTER_COMMON_PREFIX;
    if (string_set_suffix_match(common.black_suffix, name))
        return FILTER_COMMON_SUFFIX;
    return 0;
}

int TestFolderName(const Filter& filter, string_view name)
{
    // Relies on every rule code being non-zero, as 0 stands for a name that passes.
    if (const int rc = match_common_section_rules(filter.common, name))
        return rc;
    const DirectorySection& dir = filter.directory;
    if (string_match(dir.black_char, name))
        return FILTER_DIR_CHAR;
    if (string_set_match(dir.black_name, name, SetRule::kName))
        return FILTER_DIR_NAME;
    if (string_set_match(dir.black_prefix, name, SetRule::kPrefix))
        return FILTER_DIR_PREFIX;
    if (string_set_suffix_match(dir.black_suffix, name))
        return FILTER_DIR_SUFFIX;
    return 0;
}

int TestFileName(const Filter& filter, string_view name)
{
    if (const int rc = match_common_section_rules(filter.common, name))
        return rc;
    const FileSection& file = filter.file;
    if (string_match(file.black_char, name))
        return FILTER_FILE_CHAR;
    if (string_set_match(file.black_prefix, name, SetRule::kPrefix))
        return FILTER_FILE_PREFIX;
    if (string_set_suffix_match(file.black_suffix, name))
        return FILTER_FILE_SUFFIX;
    for (size_t i = 0; i < file.black_glob.used; ++i) {
        if (glob_match(name, file.black_glob.set[i].get()))
            return FILTER_FILE_GLOB;
    }
    if (string_set_match(file.black_name, name, SetRule::kName))
        return FILTER_FILE_NAME;
    // A name without an extension is looked up as an empty string, so it can equal only an empty
    // item.
    if (string_set_match(file.black_ext, FileExtension(name), SetRule::kName))
        return FILTER_FILE_EXT;
    return 0;
}

// The next component from pos: a non-empty run between "/", cut into pieces
// of at most 511 bytes. False when the path has no more.
bool str_tok(string_view path, size_t& pos, string_view& component)
{
    // Skips repeated slashes, so "/a//b/" yields "a" and "b", and "/" yields nothing.
    while (pos < path.size() && path[pos] == '/')
        ++pos;
    if (pos >= path.size())
        return false;
    size_t end = path.find('/', pos);
    if (end == string_view::npos)
        end = path.size();
    // A component of 600 bytes comes out as pieces of 511 and 89. pos then stands inside the
    // component, and the next call goes on from there without needing a slash. Name rules see each
    // piece as a name of its own.
    const size_t length = end - pos < kComponentMax ? end - pos : kComponentMax;
    component = path.substr(pos, length);
    pos += length;
    return true;
}

int TestFolders(const Filter& filter, string_view path)
{
    size_t pos = 0;
    string_view component;
    while (str_tok(path, pos, component)) {
        if (const int rc = TestFolderName(filter, component))
            return rc;
    }
    return 0;
}

// Collects the text of a filter_print in memory, so that the file is
// replaced only by a whole one.
class MemoryText {
public:
    // open_memstream keeps the addresses of m_data and m_size and updates them when the stream is
    // flushed or closed. This is why the class cannot be copied.
    MemoryText() : m_stream(open_memstream(&m_data, &m_size)) {}
    ~MemoryText()
    {
        if (m_stream)
            std::fclose(m_stream);
        // The buffer belongs to the caller of open_memstream and outlives the stream, so it is
        // freed separately and after the close.
        std::free(m_data);
    }
    MemoryText(const MemoryText&) = delete;
    MemoryText& operator=(const MemoryText&) = delete;

    FILE* stream() const { return m_stream; }
    // Ends the writing; 0, or -1 when the text is incomplete. data() and
    // size() hold the text afterwards.
    int Close()
    {
        FILE* const stream = m_stream;
        // Cleared before the close, so that the destructor does not close the stream again, even
        // if fclose fails.
        m_stream = nullptr;
        return stream && std::fclose(stream) == 0 ? 0 : -1;
    }
    const char* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    char* m_data = nullptr;
    size_t m_size = 0;
    // Must stay declared after m_data and m_size. Members are initialised in this order, and their
    // initialisers would otherwise overwrite what open_memstream has stored.
    FILE* m_stream;
};

// Writes in order and remembers whether any write failed.
class RulePrinter {
public:
    explicit RulePrinter(FILE* out) : m_out(out) {}

    void Line(const char* text) { Check(std::fprintf(m_out, "%s\n", text) >= 0); }
    void Number(const char* key, long long value)
    {
        Check(std::fprintf(m_out, "%s = %lld\n", key, value) >= 0);
    }
    void Limit(const char* key, uint64_t value)
    {
        Check(std::fprintf(m_out, "%s = %llu\n", key, static_cast<unsigned long long>(value)) >= 0);
    }
    void String(const char* key, const value_type_string& value)
    {
        Check(print_string_rule(m_out, key, &value) == 0);
    }
    void Set(const char* key, const value_type_string_set& set)
    {
        Check(print_string_set_rule(m_out, key, &set) == 0);
    }
    int Result() const { return m_failed ? -1 : 0; }

private:
    // Once set, m_failed stays set, so filter_print can make all its calls in a row and ask for
    // the result at the end.
    void Check(bool ok) { m_failed = m_failed || !ok; }

    FILE* m_out;
    bool m_failed = false;
};

} // namespace

const schema_parser dv_filter_schema = {1, 1, static_cast<int>(sizeof(kSections) / sizeof(kSections[0])),
                                        kSections};

// Goes on after a set that fails, so that every set has been through its initialisation whatever
// the result. The limits start at 0, which the tests take as no limit.
int filter_init(Filter* filter)
{
    filter->version = {0, 0};
    filter->common.max_length = 0;
    filter->common.max_path = 0;
    filter->file.max_size = 0;
    for (value_type_string* s : StringsOf(*filter))
        vt_string_init(s);
    int rc = 0;
    const auto sets = SetsOf(*filter);
    for (size_t i = 0; i < sets.size(); ++i) {
        if (vt_string_set_init(sets[i], i < kWideSets ? 4 : 2) != 0)
            rc = -1;
    }
    return rc;
}

// Stops at the first failure and returns -1, which leaves dst with a mixture of copied and earlier
// rules; the version and the limits have changed by then.
int filter_copy(Filter* dst, const Filter* src)
{
    dst->version = src->version;
    dst->common.max_length = src->common.max_length;
    dst->common.max_path = src->common.max_path;
    dst->file.max_size = src->file.max_size;
    const auto dst_strings = StringsOf(*dst);
    const auto src_strings = StringsOf(*src);
    for (size_t i = 0; i < dst_strings.size(); ++i) {
        if (vt_string_copy(dst_strings[i], src_strings[i]) != 0)
            return -1;
    }
    // Both arrays come from the same template, so index i names the same set in dst and src.
    const auto dst_sets = SetsOf(*dst);
    const auto src_sets = SetsOf(*src);
    for (size_t i = 0; i < dst_sets.size(); ++i) {
        if (vt_string_set_copy(dst_sets[i], src_sets[i]) != 0)
            return -1;
    }
    return 0;
}

void filter_destroy(Filter* filter)
{
    filter->version = {0, 0};
    filter->common.max_length = 0;
    filter->common.max_path = 0;
    filter->file.max_size = 0;
    for (value_type_string* s : StringsOf(*filter))
        vt_string_destroy(s);
    for (value_type_string_set* set : SetsOf(*filter))
        vt_string_set_destroy(set);
}

int filter_read(Filter* filter, const char* path)
{
    if (read_rule_file(path, &dv_filter_schema, filter, filter->version.major, filter->version.minor))
        return 0;
    // Drops whatever was read before the failure, so that a half-loaded rule set is not applied.
    // The limits go back to 0 as well.
    filter_destroy(filter);
    return -1;
}

int filter_write(const Filter* filter, const char* path)
{
    MemoryText text;
    if (!text.stream())
        return -1;
    const int printed = filter_print(filter, text.stream());
    // The close has to come before data() and size() are used, as it completes the buffer and its
    // length. It is tested first so that it also happens after a failed print, and then nothing is
    // written and the old file stays.
    if (text.Close() != 0 || printed != 0)
        return -1;
    return WriteFileAtomic(path, text.data(), text.size(), kFilterFileMode) == 0 ? 0 : -1;
}

// Writes the key names that the schema tables know, so that filter_read can load the result. A new
// field needs a line here as well as a table entry, or it is lost on writing.
int filter_print(const Filter* filter, FILE* out)
{
    RulePrinter p(out);
    p.Line("[Version]");
    p.Number("major", filter->version.major);
    p.Number("minor", filter->version.minor);
    p.Line("");

    const CommonSection& common = filter->common;
    p.Line("[Common]");
    p.String("black_char", common.black_char);
    p.Set("black_prefix", common.black_prefix);
    p.Set("black_suffix", common.black_suffix);
    p.Set("black_dir_prefix", common.black_dir_prefix);
    p.Set("black_name", common.black_name);
    p.Limit("max_length", common.max_length);
    p.Limit("max_path", common.max_path);
    p.Line("");

    const FileSection& file = filter->file;
    p.Line("[File]");
    p.String("black_char", file.black_char);
    p.Set("black_ext", file.black_ext);
    p.Set("black_name", file.black_name);
    p.Set("black_prefix", file.black_prefix);
    p.Set("black_suffix", file.black_suffix);
    p.Set("black_glob", file.black_glob);
    p.Limit("max_size", file.max_size);
    p.Line("");

    const DirectorySection& dir = filter->directory;
    p.Line("[Directory]");
    p.String("black_char", dir.black_char);
    p.Set("black_name", dir.black_name);
    p.Set("black_prefix", dir.black_prefix);
    p.Set("black_suffix", dir.black_suffix);
    p.Line("");

    p.Line("[EA]");
    p.Set("black_ea_name", filter->ea.black_ea_name);
    p.Line("");
    return p.Result();
}

// Returns 0 for an allowed path, a rule's code for a blocked one and FILTER_ERROR for one that
// cannot be tested. Callers must therefore not take every non-zero result for a broken rule.
int filter_test_path(const Filter* filter, bool is_directory, const char* path)
{
    if (!path)
        return FILTER_ERROR;
    const string_view full(path);
    // Looks at the whole path before its form and length are checked, so a path under a blocked
    // prefix gets FILTER_COMMON_PATH even when it is too long.
    if (path_match(filter->common.black_dir_prefix, full))
        return FILTER_COMMON_PATH;
    // A directory may be given without a leading slash, unlike a file. All its components, the
    // last one included, are tested as folder names.
    if (is_directory)
        return full.size() > kPathMax ? FILTER_ERROR : TestFolders(*filter, full);

    if (full.empty() || full[0] != '/')
        return FILTER_ERROR;
    // "/a/b.txt" splits into the folder "/a/" and the name "b.txt", and "/x" into "/" and "x". The
    // leading slash checked above guarantees that rfind finds one.
    const size_t slash = full.rfind('/');
    const string_view folder = full.substr(0, slash + 1);
    const string_view name = full.substr(slash + 1);
    // The two parts are limited separately, so a file path can have up to 4095 + 511 = 4606 bytes.
    if (folder.size() > kPathMax || name.size() > kComponentMax)
        return FILTER_ERROR;
    // The file's own name goes first, so its code is reported even when a parent folder is blocked
    // too.
    if (const int rc = TestFileName(*filter, name))
        return rc;
    return TestFolders(*filter, folder);
}

// The limit itself is still allowed: with max_size 100, a size of 100 passes and 101 is blocked. A
// limit of 0 switches the test off.
int filter_test_file_size(const Filter* filter, uint64_t size)
{
    const uint64_t limit = filter->file.max_size;
    return limit != 0 && size > limit ? FILTER_FILE_FILE_SIZE : 0;
}

// Works on a length supplied by the caller and treats the limit as filter_test_file_size does.
// filter_test_path never looks at max_path, so this has to be called as well.
int filter_test_full_path_size(const Filter* filter, uint64_t length)
{
    const uint64_t limit = filter->common.max_path;
    return limit != 0 && length > limit ? FILTER_COMMON_PATH_LEN : 0;
}

int filter_test_ea(const Filter* filter, const char* name)
{
    // A null name is looked up as an empty one, because a string_view must not be built from a
    // null pointer.
    return string_set_match(filter->ea.black_ea_name, name ? name : "", SetRule::kName) ? FILTER_EA_NAME : 0;
}
