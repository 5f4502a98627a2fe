#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "client/eventdb/file-event-db.h"
#include "client/filelist/file-list.h"
#include "tests/support/temp-dir.h"

namespace {

constexpr int kFilesPerFolder = 49;

// A tree of files five levels deep, /aI/bJ/cK/dL/fM, with `fanout` folders
// at each of the four folder levels and kFilesPerFolder files in each leaf.
struct TreeShape {
    int a, b, c, d;
    int leaves() const { return a * b * c * d; }
};

std::string LeafFolder(const TreeShape& s, int leaf)
{
    const int d = leaf % s.d;
    const int c = (leaf / s.d) % s.c;
    const int b = (leaf / (s.d * s.c)) % s.b;
    const int a = leaf / (s.d * s.c * s.b);
    return "/a" + std::to_string(a) + "/b" + std::to_string(b) + "/c" + std::to_string(c) + "/d" +
           std::to_string(d);
}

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
    dvtest::TempDir dir;
    FileEventDB db;
    TreeShape shape;
    long rows = 0;
};

Fixture& DatabaseOf(const TreeShape& shape)
{
    static std::map<int, std::unique_ptr<Fixture>> cache;
    std::unique_ptr<Fixture>& slot = cache[shape.leaves()];
    if (!slot) {
        slot = std::make_unique<Fixture>();
        slot->shape = shape;
        slot->db.initialize(slot->dir / "event-db.sqlite");
        uint64_t sync_id = 0;
        for (int leaf = 0; leaf < shape.leaves(); ++leaf) {
            const std::string folder = LeafFolder(shape, leaf);
            for (int f = 0; f < kFilesPerFolder; ++f)
                slot->db.setEventInfo(FileAt(folder + "/f" + std::to_string(f), ++sync_id));
        }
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
        const std::string path = LeafFolder(shape, static_cast<int>(n % shape.leaves())) + "/f" +
                                 std::to_string(n / shape.leaves());
        if (db.setEventInfo(FileAt(path, ++n)) != 0)
            state.SkipWithError("write failed");
    }
    state.counters["per_write"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(WritePathDepth5)->Iterations(100000)->Unit(benchmark::kMicrosecond);

// One folder level listed into a FileList, as a local sub-folder rescan does,
// cycling over the leaf folders of a database of about `rows` rows.
void ListFolder(benchmark::State& state)
{
    Fixture& fx = DatabaseOf(ShapeFor(state.range(0)));
    int leaf = 0;
    for (auto _ : state) {
        StringBuffer sb;
        FileList list(sb);
        if (fx.db.getFileListWithoutRecursive(&list, ustring(LeafFolder(fx.shape, leaf))) != 0)
            state.SkipWithError("listing failed");
        leaf = (leaf + 1) % fx.shape.leaves();
        benchmark::DoNotOptimize(list.rbegin());
    }
    state.counters["rows"] = static_cast<double>(fx.rows);
    state.counters["per_listing"] = benchmark::Counter(
        static_cast<double>(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ListFolder)->Arg(1000)->Arg(100000)->Iterations(2000)->Unit(benchmark::kMicrosecond);

} // namespace
