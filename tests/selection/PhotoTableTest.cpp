#include "selection/PhotoTable.h"
#include "support/TestSeed.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace cd {
namespace {

using test::testSeed;

// The oracle: a plain ordered map and the newest found by looking at every entry.
struct Model {
    std::map<std::string, PhotoRecord> entries;

    std::optional<std::string> newest() const {
        const std::pair<const std::string, PhotoRecord>* best = nullptr;
        for (const auto& e : entries) {
            if (!e.second.accepted) continue;
            if (!best || e.second.mtime > best->second.mtime ||
                (e.second.mtime == best->second.mtime &&
                 std::strcmp(e.first.c_str(), best->first.c_str()) > 0))
                best = &e;
        }
        if (!best) return std::nullopt;
        return best->first;
    }
};

void expectSame(const PhotoTable& table, const Model& model, const std::string& where) {
    ASSERT_EQ(table.size(), model.entries.size()) << where;
    const auto top = table.newest();
    const auto want = model.newest();
    ASSERT_EQ(top.has_value(), want.has_value()) << where;
    if (want) {
        ASSERT_EQ(std::string(top->name), *want) << where;
        ASSERT_EQ(top->record, model.entries.at(*want)) << where;
    }
}

// Random puts and erases against the model: names short and long (the longest a file system
// allows), bytes above 127 (the order is unsigned), few distinct times so that ties are common,
// the newest removed again and again, enough erasing to compact the name arena several times.
TEST(PhotoTable, AgreesWithAPlainMapOverRandomChanges) {
    std::mt19937_64 random(testSeed(20261223));
    std::vector<std::string> names;
    for (int i = 0; i < 400; ++i) {
        std::string name = "p" + std::to_string(i);
        if (i % 7 == 0) name += std::string(static_cast<std::size_t>(i % 200), 'x');
        if (i % 11 == 0) name += "\xC3\xA8"; // è
        if (i == 5) name = std::string(251, 'z');
        names.push_back(name + ".jpg");
    }
    PhotoTable table;
    Model model;
    for (int step = 0; step < 60000; ++step) {
        const std::string& name = names[random() % names.size()];
        const int what = static_cast<int>(random() % 10);
        if (what < 5) {
            const PhotoRecord record{static_cast<std::int64_t>(random() % 5),
                                     FileTime{static_cast<std::int64_t>(random() % 6),
                                              static_cast<std::int64_t>(random() % 2)},
                                     random() % 5 != 0};
            table.put(name, record);
            model.entries[name] = record;
        } else if (what < 8) {
            table.erase(name);
            model.entries.erase(name);
        } else if (const auto top = model.newest(); top) {
            table.erase(*top);
            model.entries.erase(*top);
        }
        const auto found = table.find(name);
        const auto it = model.entries.find(name);
        ASSERT_EQ(found.has_value(), it != model.entries.end()) << "step " << step;
        if (found) {
            ASSERT_EQ(*found, it->second) << "step " << step;
        }
        expectSame(table, model, "step " + std::to_string(step));
        if (step % 5000 == 4999) table.shrink();
    }
    std::map<std::string, PhotoRecord> listed;
    table.forEach([&](std::string_view n, const PhotoRecord& r) { listed[std::string(n)] = r; });
    EXPECT_EQ(listed, model.entries);

    table.clear();
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(table.newest());
}

TEST(PhotoTable, NewestAfterEachRemovalOfTheNewest) {
    // Times given out of order; removing the newest each time must give them back in order,
    // ties by the greater name.
    const std::pair<const char*, std::int64_t> photos[] = {
        {"c.jpg", 30}, {"a.jpg", 50}, {"b.jpg", 50}, {"e.jpg", 10}, {"d.jpg", 40}, {"f.jpg", 20}};
    PhotoTable table;
    for (const auto& [name, t] : photos)
        table.put(name, PhotoRecord{1, FileTime{t, 0}, true});
    table.put("ro.jpg",
              PhotoRecord{1, FileTime{99, 0}, false}); // read-only: kept, never the newest
    const char* order[] = {"b.jpg", "a.jpg", "d.jpg", "c.jpg", "f.jpg", "e.jpg"};
    for (const char* want : order) {
        ASSERT_TRUE(table.newest());
        EXPECT_EQ(table.newest()->name, want);
        table.erase(want);
    }
    EXPECT_FALSE(table.newest());
    EXPECT_EQ(table.size(), 1u);
    table.put("ro.jpg", PhotoRecord{1, FileTime{99, 0}, true}); // made writable again
    EXPECT_EQ(table.newest()->name, "ro.jpg");
}

TEST(PhotoTable, FilledFromAListingAsByPuts) {
    // The same entries appended as listed and put one by one give the same table; a name
    // listed twice keeps its last record.
    std::mt19937_64 random(testSeed(7));
    for (const bool twice : {false, true}) {
        PhotoTable listed;
        Model model;
        for (int i = 0; i < 3000; ++i) {
            const std::string name = "img" + std::to_string(i) + ".jpg";
            const PhotoRecord record{i, FileTime{static_cast<std::int64_t>(random() % 500), 0},
                                     i % 9 != 0};
            listed.appendListed(name, record);
            model.entries[name] = record;
        }
        if (twice) {
            listed.appendListed("img17.jpg", PhotoRecord{1, FileTime{100000, 0}, true});
            model.entries["img17.jpg"] = PhotoRecord{1, FileTime{100000, 0}, true};
        }
        listed.finishListing();
        expectSame(listed, model, twice ? "a name twice" : "distinct names");
        for (const auto& [name, record] : model.entries)
            ASSERT_EQ(listed.find(name), record);
        // And it goes on as any table.
        for (int i = 0; i < 3000; i += 3) {
            const std::string name = "img" + std::to_string(i) + ".jpg";
            listed.erase(name);
            model.entries.erase(name);
            expectSame(listed, model, "after erasing " + name);
        }
    }
}

} // namespace
} // namespace cd
