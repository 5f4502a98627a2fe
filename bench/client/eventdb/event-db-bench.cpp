/*
 * Measures what FileEventDB costs to write, to list by folder and to stream in pages. The write
 * benchmarks fill temporary databases of their own; one of them sets the class against BareLoop,
 * which runs the same SQL through a second connection to the same file. The two read benchmarks
 * take their database from DatabaseOf, which builds it on first use and keeps it, so they must not
 * change it. Results leave as benchmark counters, with times per operation made by inverting a
 * rate, and the comparison also prints a summary line.
 */
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "client/eventdb/event-db-sql.h"
#include "client/eventdb/file-event-db.h"
#include "client/eventdb/recorded-entries.h"
#include "client/filelist/file-list.h"
#include "tests/support/temp-dir.h"

namespace {

// With the leaf folder's own row this makes 50 rows per leaf.
constexpr int kFilesPerFolder = 49;

// A tree of files five levels deep, /aI/bJ/cK/dL/fM, with `fanout` folders
// at each of the four folder levels and kFilesPerFolder files in each leaf.
struct TreeShape {
    int a, b, c, d;
    int leaves() const { return a * b * c * d; }
};

// Reads the leaf number as digits, with d changing fastest. For the shape {5, 5, 8, 10}, leaf 1234
// gives d = 4, c = 123 % 8 = 3, b = 15 % 5 = 0 and a = 1234 / 400 = 3, so "/a3/b0/c3/d4". Numbers
// from 0 to leaves() - 1 give distinct folders; a is not wrapped, so a larger number would name a
// folder outside the shape.
std::string LeafFolder(const TreeShape& s, int leaf)
{
    const int d = leaf % s.d;
    const int c = (leaf / s.d) % s.c;
    const int b = (leaf / (s.d * s.c)) % s.b;
    const int a = leaf / (s.d * s.c * s.b);
    return "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c) + "/d" +
           std::to_string(d);
}

// Only the path and the sync id differ between records; fields not set here keep the defaults of
// DBFileInfo.
DBFileInfo FileAt(const std::string& path, uint64_t sync_id)
{
    DBFileInfo e;
    e.isExist = 1;
    e.path = path;
    e.syncID = sync_id;
    e.maxSyncID = sync_id;
    e.fileSize = 1024;
    e.fileCheckSum = "0123456789abcdef0123456789abcdef";
    e.fileModTime = 1700000000;
    e.localFileModTime = 1700000000;
    return e;
}

// One database per tree shape, written through the class and kept for every
// benchmark that lists it.
struct Fixture {
    // Declared before db so that the database object is destroyed before the directory holding its
    // file.
    dvtest::TempDir dir;
    FileEventDB db;
    TreeShape shape;
    long rows = 0;
};

Fixture& DatabaseOf(const TreeShape& shape)
{
    // Keyed by leaf count alone, so two shapes with equal counts would share one database. The
    // shapes from ShapeFor have 20 and 2000 leaves. The returned reference stays valid because no
    // entry is ever erased and the fixture sits behind a pointer.
    static std::map<int, std::unique_ptr<Fixture>> cache;
    std::unique_ptr<Fixture>& slot = cache[shape.leaves()];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->shape = shape;
        slot->db.initialize(slot->dir / "event-db.sqlite");
        // Rises by one per file, so after the loops it equals the number of files, which the row
        // count below relies on.
        uint64_t sync_id = 0;
        for (int leaf = 0; leaf < shape.leaves(); ++leaf) {
            const std::string folder = LeafFolder(shape, leaf);
            for (int f = 0; f < kFilesPerFolder; ++f)
                slot->db.setEventInfo(FileAt(folder + "/f" + std::to_string(f), ++sync_id));
        }
        // Files, the root, then the folders of each level. For {5, 5, 8, 10} that is 98000 + 1 + 5
        // + 25 + 200 + 2000 = 100231 rows; for {1, 1, 2, 10} it is 980 + 1 + 1 + 1 + 2 + 20 =
        // 1005.
        slot->rows = static_cast<long>(sync_id) + 1 + shape.a + shape.a * shape.b +
                     shape.a * shape.b * shape.c + shape.leaves();
    }
    return *slot;
}

TreeShape ShapeFor(int64_t rows)
{
    return rows >= 100000 ? TreeShape{5, 5, 8, 10} : TreeShape{1, 1, 2, 10};
}

// One setEventInfo of a new file five levels deep: the row, four ancestors
// whose maxSyncID rises, and the two filtered-record deletes, as one
// transaction.
void WritePathDepth5(benchmark::State& state)
{
    dvtest::TempDir dir;
    FileEventDB db;
    if (db.initialize(dir / "event-db.sqlite") != 0) {
        state.SkipWithError("cannot open the database");
        return;
    }
    const TreeShape shape{5, 5, 8, 10};
    uint64_t n = 0;
    for (auto _ : state) {
        // Successive writes go to different leaves, and the file number rises once per round of
        // 2000. For n = 4001 the path is "/a0/b0/c0/d1/f2", written with sync id 4002, because n
        // is raised only in the call below.
        const std::string path = LeafFolder(shape, static_cast<int>(n % shape.leaves())) + "/f" +
                                 std::to_string(n / shape.leaves());
        if (db.setEventInfo(FileAt(path, ++n)) != 0)
            state.SkipWithError("write failed");
    }
    // The count divided by the time and then inverted, which gives the time per write.
    state.counters["per_write"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
// The table grows with each write, so a fixed count makes every run cover the same growth: 50
// files in each of the 2000 leaves.
BENCHMARK(WritePathDepth5)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// Processor time of the calling thread only, so waiting for the disk or for a core is left out.
double ThreadCpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// The statements of setEventInfo run straight on SQLite: each prepared once,
// values bound in place, no wrapper, no lock. This is the floor the class is
// measured against.
class BareLoop {
public:
    explicit BareLoop(const std::string& path)
    {
        // Opened without the create flag, so the file and its tables must exist already. If a
        // statement cannot be prepared, m_ok turns false, and ok() has to be checked before any
        // other call.
        sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READWRITE, nullptr);
        // The class's connection runs with this level; it is not stored in the file.
        sqlite3_exec(m_db, "PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
        for (const auto& [stmt, sql] :
             {std::pair{&m_begin, "BEGIN IMMEDIATE TRANSACTION;"},
              std::pair{&m_commit, "COMMIT TRANSACTION;"}, std::pair{&m_upsert, eventdb_sql::kUpsertRecord},
              std::pair{&m_deleteLocal, eventdb_sql::kDeleteLocalFiltered},
              std::pair{&m_deleteServer, eventdb_sql::kDeleteServerFiltered},
              std::pair{&m_ancestor, eventdb_sql::kUpsertAncestor}}) {
            if (sqlite3_prepare_v2(m_db, sql, -1, stmt, nullptr) != SQLITE_OK)
                m_ok = false;
        }
    }
    ~BareLoop()
    {
        // Statements are finalized before the connection is closed. Finalizing a null pointer does
        // nothing, so this also holds when some of them were never prepared.
        for (sqlite3_stmt* stmt : {m_begin, m_commit, m_upsert, m_deleteLocal, m_deleteServer, m_ancestor})
            sqlite3_finalize(stmt);
        sqlite3_close_v2(m_db);
    }
    // A copy would finalize the same statements and close the same connection a second time.
    BareLoop(const BareLoop&) = delete;
    BareLoop& operator=(const BareLoop&) = delete;

    bool ok() const { return m_ok; }
    bool begin() { return Run(m_begin); }
    bool commit() { return Run(m_commit); }

    // Opens no transaction itself. The caller puts begin() and commit() around one or more writes;
    // without them SQLite would commit each statement separately. Returns false at the first
    // statement that fails.
    bool write(const DBFileInfo& e)
    {
        // Raised before each bind, since SQLite numbers parameters from 1. The calls below must
        // therefore follow the parameter order of kUpsertRecord exactly, from the path as 1 to the
        // last share hash as 33. Adding or moving one shifts all that come after it.
        int i = 0;
        const auto text = [&](const ustring& v) {
            // SQLITE_STATIC makes SQLite keep the pointer instead of copying the text. The strings
            // belong to the record, which outlives the step, and each write binds every parameter
            // anew before stepping.
            sqlite3_bind_text(m_upsert, ++i, v.c_str(), static_cast<int>(v.size()), SQLITE_STATIC);
        };
        const auto number = [&](uint64_t v) { sqlite3_bind_int64(m_upsert, ++i, static_cast<int64_t>(v)); };
        text(e.path);
        number(static_cast<uint64_t>(e.fileType));
        number(e.syncID);
        number(e.maxSyncID);
        number(e.fileSize);
        number(e.fileModTime);
        number(e.localFileModTime);
        text(e.fileCheckSum);
        text(e.macHash);
        number(e.inode);
        number(e.execBit);
        number(e.serverExecBit);
        number(e.privilege.unix_mode.uid);
        number(e.privilege.unix_mode.gid);
        number(e.privilege.unix_mode.mode);
        text(e.unixHash);
        number(e.serverPrivilege.unix_mode.uid);
        number(e.serverPrivilege.unix_mode.gid);
        number(e.serverPrivilege.unix_mode.mode);
        text(e.privilege.quil_acl.quil_acl);
        text(e.serverPrivilege.quil_acl.quil_acl);
        text(e.privilege.quil_acl.quil_acl_hash);
        text(e.serverPrivilege.quil_acl.quil_acl_hash);
        number(static_cast<uint32_t>(e.privilege.share_priv.share_priv_disabled));
        text(e.privilege.share_priv.share_priv_deny_list);
        text(e.privilege.share_priv.share_priv_ro_list);
        text(e.privilege.share_priv.share_priv_rw_list);
        text(e.privilege.share_priv.share_priv_hash);
        number(static_cast<uint32_t>(e.serverPrivilege.share_priv.share_priv_disabled));
        text(e.serverPrivilege.share_priv.share_priv_deny_list);
        text(e.serverPrivilege.share_priv.share_priv_ro_list);
        text(e.serverPrivilege.share_priv.share_priv_rw_list);
        text(e.serverPrivilege.share_priv.share_priv_hash);
        if (!Run(m_upsert))
            return false;
        for (sqlite3_stmt* stmt : {m_deleteLocal, m_deleteServer}) {
            sqlite3_bind_text(stmt, 1, e.path.c_str(), static_cast<int>(e.path.size()), SQLITE_STATIC);
            if (!Run(stmt))
                return false;
        }
        const std::string_view path = e.path.view();
        // Walks from the nearest folder up to the root. "/a0/b0/c0/d1/f2" has slashes at 12, 9, 6,
        // 3 and 0, giving "/a0/b0/c0/d1", "/a0/b0/c0", "/a0/b0", "/a0" and "/". The case end == 0
        // must stop the loop by hand: end - 1 would wrap to the largest value, and rfind would
        // start over from the last slash.
        for (size_t end = path.rfind('/'); end != std::string_view::npos;
             end = end == 0 ? std::string_view::npos : path.rfind('/', end - 1)) {
            // For the root the slash itself is kept, as a length of 0 would give an empty path.
            const std::string_view parent = end == 0 ? path.substr(0, 1) : path.substr(0, end);
            // The parent is a view into the record's path without a terminating zero of its own,
            // so its length has to be passed.
            sqlite3_bind_text(m_ancestor, 1, parent.data(), static_cast<int>(parent.size()), SQLITE_STATIC);
            sqlite3_bind_int64(m_ancestor, 2, static_cast<int64_t>(e.maxSyncID));
            sqlite3_bind_int64(m_ancestor, 3, e.fileModTime);
            sqlite3_bind_int64(m_ancestor, 4, e.localFileModTime);
            if (!Run(m_ancestor))
                return false;
        }
        return true;
    }

private:
    // These statements are expected to return no rows, so only SQLITE_DONE counts as success. The
    // reset makes the statement ready for its next use and leaves its bindings in place; the
    // result is taken from the step before it.
    static bool Run(sqlite3_stmt* stmt)
    {
        const int rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        return rc == SQLITE_DONE;
    }

    sqlite3* m_db = nullptr;
    sqlite3_stmt* m_begin = nullptr;
    sqlite3_stmt* m_commit = nullptr;
    sqlite3_stmt* m_upsert = nullptr;
    sqlite3_stmt* m_deleteLocal = nullptr;
    sqlite3_stmt* m_deleteServer = nullptr;
    sqlite3_stmt* m_ancestor = nullptr;
    bool m_ok = true;
};

// kChunk must divide kRecords and kBatch must divide kChunk, because the batch loops index up to i
// + kBatch without checking the size. Here that means 100 chunks of 10 batches for each writer.
constexpr int kRecords = 100000;
constexpr int kBatch = 100;
constexpr int kChunk = 1000;

// kChunk new records five levels deep below the top folder `top`, a folder's
// files one after the other as a handler commits them.
std::vector<DBFileInfo> Chunk(const std::string& top, int first)
{
    const TreeShape shape{1, 5, 8, 10};
    // 100000 / 400 = 250, so one chunk fills four leaves.
    const int kFilesPerLeaf = kRecords / shape.leaves();
    std::vector<DBFileInfo> records;
    for (int n = first; n < first + kChunk; ++n) {
        // For n = 12345 the leaf is 49, which gives b0, c4 and d9, and the file is 12345 % 250 =
        // 95: "/b0/c4/d9/f95" below the top folder, with sync id 12346.
        const int leaf = n / kFilesPerLeaf;
        const std::string folder = "/" + top + "/b" + std::to_string(leaf / (shape.c * shape.d)) + "/c" +
                                   std::to_string((leaf / shape.d) % shape.c) + "/d" +
                                   std::to_string(leaf % shape.d);
        records.push_back(
            FileAt(folder + "/f" + std::to_string(n % kFilesPerLeaf), static_cast<uint64_t>(n) + 1));
    }
    return records;
}

// kRecords setEventInfo calls, singly and in batches of kBatch, each against
// the bare loop of the same statements on the same file. The four writers
// take turns by chunks, each in a tree of its own, so that all of them meet
// a table of the same size and share the WAL checkpoints.
void WritesAgainstBareLoop(benchmark::State& state)
{
    dvtest::TempDir dir;
    const std::string file = dir / "event-db.sqlite";
    FileEventDB db;
    if (db.initialize(file) != 0) {
        state.SkipWithError("cannot open the database");
        return;
    }
    // Comes after initialize(), which sets up the file this opens. Both connections are used from
    // one thread, and each transaction is committed before the other connection begins its own, so
    // neither waits for the other's lock.
    BareLoop bare(file);
    if (!bare.ok()) {
        state.SkipWithError("cannot prepare the bare statements");
        return;
    }
    double class_single = 0, bare_single = 0, class_batch = 0, bare_batch = 0;
    bool ok = true;
    for (auto _ : state) {
        for (int first = 0; ok && first < kRecords; first += kChunk) {
            // The records are built before the first clock reading, so making them is charged to
            // no writer.
            const std::vector<DBFileInfo> bs = Chunk("bare_single", first);
            const std::vector<DBFileInfo> cs = Chunk("class_single", first);
            const std::vector<DBFileInfo> bb = Chunk("bare_batch", first);
            const std::vector<DBFileInfo> cb = Chunk("class_batch", first);

            double t = ThreadCpuSeconds();
            // One transaction per record. After a failure ok stays false, and the && chains skip
            // all remaining writes.
            for (const DBFileInfo& e : bs)
                ok = ok && bare.begin() && bare.write(e) && bare.commit();
            bare_single += ThreadCpuSeconds() - t;

            t = ThreadCpuSeconds();
            for (const DBFileInfo& e : cs)
                ok = ok && db.setEventInfo(e) == 0;
            class_single += ThreadCpuSeconds() - t;

            t = ThreadCpuSeconds();
            for (size_t i = 0; i < bb.size(); i += kBatch) {
                ok = ok && bare.begin();
                for (size_t j = i; j < i + kBatch; ++j)
                    ok = ok && bare.write(bb[j]);
                ok = ok && bare.commit();
            }
            bare_batch += ThreadCpuSeconds() - t;

            t = ThreadCpuSeconds();
            for (size_t i = 0; i < cb.size(); i += kBatch) {
                // Lives for one group of kBatch records; the setEventInfo calls up to commit() are
                // the ones measured as a batch.
                FileEventDB::Batch batch(db);
                for (size_t j = i; j < i + kBatch; ++j)
                    ok = ok && db.setEventInfo(cb[j]) == 0;
                ok = ok && batch.commit() == 0;
            }
            class_batch += ThreadCpuSeconds() - t;
        }
    }
    if (!ok) {
        state.SkipWithError("a write failed");
        return;
    }
    // Turns total seconds into microseconds per record: the factor is 10, so 2.5 s for a writer is
    // 25 us per record.
    const double us = 1e6 / kRecords;
    state.counters["single_us"] = class_single * us;
    state.counters["bare_single_us"] = bare_single * us;
    state.counters["single_ratio"] = class_single / bare_single;
    state.counters["batch_us"] = class_batch * us;
    state.counters["bare_batch_us"] = bare_batch * us;
    state.counters["batch_ratio"] = class_batch / bare_batch;
    state.counters["batch_per_single"] = class_batch / class_single;
    std::printf("setEventInfo CPU per record: single %.1f us (bare loop %.1f us, ratio %.2f, target <= 1.3); "
                "batch of %d %.1f us (bare loop %.1f us, ratio %.2f, target <= 1.3); "
                "batched / single %.3f (target <= 0.2)\n",
                class_single * us, bare_single * us, class_single / bare_single, kBatch, class_batch * us,
                bare_batch * us, class_batch / bare_batch, class_batch / class_single);
}
// A second iteration would write the same paths again, and the records would no longer be new.
BENCHMARK(WritesAgainstBareLoop)->Iterations(1)->Unit(benchmark::kSecond);

// One folder level listed into a FileList, as a local sub-folder rescan does,
// cycling over the leaf folders of a database of about `rows` rows.
void ListFolder(benchmark::State& state)
{
    // Fetched before the timed loop, so building the database on first use is not measured.
    Fixture& fx = DatabaseOf(ShapeFor(state.range(0)));
    int leaf = 0;
    for (auto _ : state) {
        // Declared before the list that is built on it, so it is destroyed after it.
        StringBuffer sb;
        FileList list(sb);
        if (fx.db.getFileListWithoutRecursive(&list, ustring(LeafFolder(fx.shape, leaf))) != 0)
            state.SkipWithError("listing failed");
        // In 2000 iterations the large database has each of its 2000 leaves listed once, the small
        // one each of its 20 leaves 100 times.
        leaf = (leaf + 1) % fx.shape.leaves();
        benchmark::DoNotOptimize(list.rbegin());
    }
    state.counters["rows"] = static_cast<double>(fx.rows);
    state.counters["per_listing"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ListFolder)->Arg(1000)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

// The rescan's recorded side of a whole database of about 100,000 rows, read
// in pages of the argument's rows: the stream's cost per row, and the time of
// a page, which is at most what one holds the database's lock for.
void StreamRecorded(benchmark::State& state)
{
    Fixture& fx = DatabaseOf(ShapeFor(100000));
    const size_t page_rows = static_cast<size_t>(state.range(0));
    double rows = 0;
    for (auto _ : state) {
        RecordedEntries stream(fx.db, ustring("/"), page_rows);
        // A null entry ends the loop after the last row and may also mean an error, so Failed() is
        // asked afterwards.
        for (; stream.Current() != nullptr; stream.Next())
            ++rows;
        if (stream.Failed())
            state.SkipWithError("the stream failed");
    }
    state.counters["per_row"] =
        benchmark::Counter(rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // Rows divided by page size approximates the pages read: about 100,000 rows in pages of 1024
    // make roughly 98 per iteration.
    state.counters["per_page"] = benchmark::Counter(
        rows / static_cast<double>(page_rows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(StreamRecorded)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(RecordedEntries::kPageRows)
    ->Arg(1024)
    ->Arg(4096)
    ->Unit(benchmark::kMillisecond);

} // namespace
