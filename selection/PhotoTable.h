#pragma once

#include "files/PhotoIdentity.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace cd {

// What the folder index keeps of one photo-named regular file.
struct PhotoRecord {
    std::int64_t size = 0;
    FileTime mtime;
    bool accepted = false; // false: read-only, listed but never chosen

    friend bool operator==(const PhotoRecord&, const PhotoRecord&) = default;
};

// The folder index's store: name -> record, and the newest accepted entry (latest last-write
// time, the greater name in byte order on equal times) at any moment, also right after the
// newest one is removed.
//
// Compact, since the folder only grows (a million photos is a few months of a camera): names
// sit one after another in one arena, the records are fixed-size and packed, the name lookup
// is an open-addressing table of record numbers and the order is a binary heap of record
// numbers, each record knowing its place in it. About 57 bytes per photo with camera-like names.
class PhotoTable {
public:
    // Adds the entry or replaces what is kept under its name.
    void put(std::string_view name, const PhotoRecord& record);
    // Removes the entry; nothing happens when there is none.
    void erase(std::string_view name);
    void clear();

    std::optional<PhotoRecord> find(std::string_view name) const;
    // Entries, accepted or not.
    std::size_t size() const { return records_.size(); }

    // The newest accepted entry; its name stays valid until the table changes.
    struct Newest {
        std::string_view name;
        PhotoRecord record;
    };
    std::optional<Newest> newest() const;

    void forEach(const std::function<void(std::string_view, const PhotoRecord&)>& visit) const;

    // Bytes held, capacities included.
    std::size_t memoryBytes() const;
    // Gives back the spare capacity.
    void shrink();

    // Filling from a full listing, faster than one `put` after another: the entries are only
    // appended (a name given twice keeps its last record), and the lookup and the order are
    // built once, by `finishListing`, which must come before anything else is asked or changed.
    void appendListed(std::string_view name, const PhotoRecord& record);
    void finishListing();

private:
    struct Slot {
        FileTime mtime;
        std::int64_t size;
        std::uint32_t name;      // offset of the name's length byte in the arena
        std::uint32_t heapPlace; // place in heap_, kNotInHeap for a refused entry
    };
    static constexpr std::uint32_t kNotInHeap = 0xFFFFFFFFu;
    static constexpr std::uint32_t kHeapPending = 0xFFFFFFFEu; // accepted, appended listed
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    std::string_view nameOf(std::uint32_t record) const;
    std::size_t home(std::string_view name) const;
    // The table's slot holding `name`, or the empty slot where it would go.
    std::size_t slotOf(std::string_view name, bool& found) const;
    void rehash(std::size_t slots);
    void eraseSlot(std::size_t slot);
    std::uint32_t appendName(std::string_view name);
    void compactArena();

    bool newer(std::uint32_t a, std::uint32_t b) const;
    void heapPush(std::uint32_t record);
    void heapRemove(std::uint32_t record);
    void heapFix(std::size_t place);
    void siftUp(std::size_t place);
    void siftDown(std::size_t place);
    void heapSet(std::size_t place, std::uint32_t record);
    void heapify();

    std::vector<Slot> records_;
    std::vector<char> arena_; // per name: its length, its bytes, a NUL
    std::size_t arenaGarbage_ = 0;
    std::vector<std::uint32_t> table_; // record numbers, kEmpty where free
    std::vector<std::uint32_t> heap_;
};

} // namespace cd
