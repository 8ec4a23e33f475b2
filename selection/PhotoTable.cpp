/*
 * Stores photo entries by name and keeps the newest accepted one ready to read. The parts refer to
 * each other by number: a table slot and a heap place hold record numbers, and a record holds its
 * name's arena offset and its own heap place, so code that moves one must rewrite the numbers
 * pointing at it. Entries come in through put, which updates lookup and heap at once, or through
 * appendListed, which leaves both to finishListing. Acceptance has no flag of its own: an entry is
 * accepted when its heapPlace is not kNotInHeap.
 */
#include "selection/PhotoTable.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace cd {

namespace {

// Grows by a quarter, not by half or double: a table of a million photos would otherwise
// carry up to as much again in spare capacity. The copies stay amortised constant.
template <class Vector> void makeRoom(Vector& v, std::size_t extra) {
    const std::size_t need = v.size() + extra;
    if (need <= v.capacity()) return;
    // With size and capacity both 100 and one more wanted, this reserves 100 + 25 + 16 = 141; the
    // 16 keeps tiny vectors from growing at nearly every append.
    v.reserve(std::max(need, v.capacity() + v.capacity() / 4 + 16));
}

std::uint64_t hashOf(std::string_view name) {
    std::uint64_t h = 1469598103934665603ull; // FNV-1a
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    // The modulo in home uses the whole value; folding the high bits down spreads names that
    // differ little.
    return h ^ (h >> 29);
}

} // namespace

std::string_view PhotoTable::nameOf(std::uint32_t record) const {
    const char* at = arena_.data() + records_[record].name;
    // The length byte goes through unsigned char, or a name of 200 bytes would read as a negative
    // length. The view points into arena_, so an append or a compaction can leave it dangling.
    return {at + 1, static_cast<unsigned char>(at[0])};
}

std::size_t PhotoTable::home(std::string_view name) const {
    return static_cast<std::size_t>(hashOf(name) % table_.size());
}

// Probes from the home slot until the name or a free slot turns up, so it ends only because the
// table always keeps a free slot. With no table yet it returns 0, which is no usable slot: put
// rehashes before using it.
std::size_t PhotoTable::slotOf(std::string_view name, bool& found) const {
    found = false;
    if (table_.empty()) return 0;
    std::size_t slot = home(name);
    while (table_[slot] != kEmpty) {
        if (nameOf(table_[slot]) == name) {
            found = true;
            return slot;
        }
        if (++slot == table_.size()) slot = 0;
    }
    return slot;
}

// The slots must outnumber the records, or the probing below would not end. Names are not
// compared, since the records already hold distinct ones.
void PhotoTable::rehash(std::size_t slots) {
    table_.assign(slots, kEmpty);
    table_.shrink_to_fit();
    for (std::uint32_t r = 0; r < records_.size(); ++r) {
        std::size_t slot = home(nameOf(r));
        while (table_[slot] != kEmpty)
            if (++slot == table_.size()) slot = 0;
        table_[slot] = r;
    }
}

// Linear probing without tombstones: the entries after the freed slot that could not sit at
// their home move back into the gap.
void PhotoTable::eraseSlot(std::size_t slot) {
    const std::size_t n = table_.size();
    table_[slot] = kEmpty;
    std::size_t gap = slot;
    std::size_t next = slot;
    for (;;) {
        if (++next == n) next = 0;
        if (table_[next] == kEmpty) return;
        const std::size_t want = home(nameOf(table_[next]));
        // The entry stays when its home lies cyclically in (gap, next].
        const bool stays =
            gap <= next ? (gap < want && want <= next) : (gap < want || want <= next);
        if (!stays) {
            table_[gap] = table_[next];
            table_[next] = kEmpty;
            gap = next;
        }
    }
}

std::uint32_t PhotoTable::appendName(std::string_view name) {
    if (name.size() > 255) throw std::length_error("photo name too long");
    // Offsets are kept in 32 bits. Both checks come before the first write, so a refused name
    // leaves the arena as it was.
    if (arena_.size() + name.size() + 2 > 0xFFFFFFFFull)
        throw std::length_error("too many photo names");
    makeRoom(arena_, name.size() + 2);
    const auto at = static_cast<std::uint32_t>(arena_.size());
    arena_.push_back(static_cast<char>(static_cast<unsigned char>(name.size())));
    arena_.insert(arena_.end(), name.begin(), name.end());
    arena_.push_back('\0');
    return at;
}

void PhotoTable::compactArena() {
    std::vector<char> packed;
    packed.reserve(arena_.size() - arenaGarbage_);
    for (Slot& s : records_) {
        // The 2 covers the length byte and the closing NUL, so the block is copied whole and only
        // its offset changes.
        const std::size_t length = static_cast<unsigned char>(arena_[s.name]) + 2u;
        const auto at = static_cast<std::uint32_t>(packed.size());
        packed.insert(packed.end(), arena_.begin() + s.name, arena_.begin() + s.name + length);
        s.name = at;
    }
    arena_ = std::move(packed);
    arenaGarbage_ = 0;
}

void PhotoTable::put(std::string_view name, const PhotoRecord& record) {
    bool found = false;
    std::size_t slot = slotOf(name, found);
    if (found) {
        const std::uint32_t r = table_[slot];
        Slot& s = records_[r];
        const bool inHeap = s.heapPlace != kNotInHeap;
        s.mtime = record.mtime;
        s.size = record.size;
        // The new time can move the entry either way in the heap, and a change of acceptance puts
        // it in or takes it out. The name, its arena bytes and its table slot stay.
        if (record.accepted && inHeap)
            heapFix(s.heapPlace);
        else if (record.accepted)
            heapPush(r);
        else if (inHeap)
            heapRemove(r);
        return;
    }
    // Record numbers thus end at 0xFFFFFFFD and cannot be mistaken for kEmpty, nor heap places for
    // kHeapPending or kNotInHeap.
    if (records_.size() >= 0xFFFFFFFEull) throw std::length_error("too many photos");
    // The table stays at most four fifths full. The first entry makes 17 slots (1 * 3 / 2 + 16);
    // the fourteenth finds 14 * 5 = 70 above 17 * 4 = 68 and makes 37. The slot found earlier
    // belongs to the old table, hence the second lookup.
    if ((records_.size() + 1) * 5 > table_.size() * 4) {
        rehash((records_.size() + 1) * 3 / 2 + 16);
        slot = slotOf(name, found);
    }
    const std::uint32_t at = appendName(name);
    makeRoom(records_, 1);
    const auto r = static_cast<std::uint32_t>(records_.size());
    records_.push_back(Slot{record.mtime, record.size, at, kNotInHeap});
    table_[slot] = r;
    if (record.accepted) heapPush(r);
}

void PhotoTable::erase(std::string_view name) {
    bool found = false;
    const std::size_t slot = slotOf(name, found);
    if (!found) return;
    const std::uint32_t r = table_[slot];
    // The heap goes first: its sifting compares records, and they must all still be in their
    // places.
    if (records_[r].heapPlace != kNotInHeap) heapRemove(r);
    eraseSlot(slot);
    arenaGarbage_ += name.size() + 2;
    const auto last = static_cast<std::uint32_t>(records_.size() - 1);
    if (r != last) {
        // The last record moves into the hole; its table slot and heap place follow it.
        bool lastFound = false;
        // Looked up after eraseSlot, which may have shifted this very entry. Erasing record 1 of 5
        // makes record 4 into record 1, in the table and in the heap.
        table_[slotOf(nameOf(last), lastFound)] = r;
        records_[r] = records_[last];
        if (records_[r].heapPlace != kNotInHeap) heap_[records_[r].heapPlace] = r;
    }
    records_.pop_back();
    if (records_.empty()) {
        arena_.clear();
        // Past 64 KiB, compaction waits until more than half the arena is garbage, so it copies
        // fewer bytes than it frees.
        arenaGarbage_ = 0;
    } else if (arenaGarbage_ > 64 * 1024 && arenaGarbage_ * 2 > arena_.size()) {
        compactArena();
    }
}

void PhotoTable::clear() {
    records_ = {};
    arena_ = {};
    arenaGarbage_ = 0;
    table_ = {};
    heap_ = {};
}

std::optional<PhotoRecord> PhotoTable::find(std::string_view name) const {
    bool found = false;
    const std::size_t slot = slotOf(name, found);
    if (!found) return std::nullopt;
    const Slot& s = records_[table_[slot]];
    return PhotoRecord{s.size, s.mtime, s.heapPlace != kNotInHeap};
}

std::optional<PhotoTable::Newest> PhotoTable::newest() const {
    if (heap_.empty()) return std::nullopt;
    const Slot& s = records_[heap_[0]];
    return Newest{nameOf(heap_[0]), PhotoRecord{s.size, s.mtime, true}};
}

void PhotoTable::forEach(
    const std::function<void(std::string_view, const PhotoRecord&)>& visit) const {
    // The visitor must not change the table: the name and the record are read in place.
    for (std::uint32_t r = 0; r < records_.size(); ++r) {
        const Slot& s = records_[r];
        visit(nameOf(r), PhotoRecord{s.size, s.mtime, s.heapPlace != kNotInHeap});
    }
}

std::size_t PhotoTable::memoryBytes() const {
    return records_.capacity() * sizeof(Slot) + arena_.capacity() +
           table_.capacity() * sizeof(std::uint32_t) + heap_.capacity() * sizeof(std::uint32_t);
}

void PhotoTable::shrink() {
    if (arenaGarbage_ > 0) compactArena();
    records_.shrink_to_fit();
    arena_.shrink_to_fit();
    heap_.shrink_to_fit();
    if (!records_.empty()) rehash(records_.size() * 3 / 2 + 16);
}

// No duplicate check and no lookup entry here; kHeapPending only marks the record as accepted
// until heapify gives it a real place.
void PhotoTable::appendListed(std::string_view name, const PhotoRecord& record) {
    if (records_.size() >= 0xFFFFFFFEull) throw std::length_error("too many photos");
    const std::uint32_t at = appendName(name);
    makeRoom(records_, 1);
    records_.push_back(
        Slot{record.mtime, record.size, at, record.accepted ? kHeapPending : kNotInHeap});
}

void PhotoTable::finishListing() {
    records_.shrink_to_fit();
    arena_.shrink_to_fit();
    table_.assign(records_.size() * 3 / 2 + 16, kEmpty);
    table_.shrink_to_fit();
    bool twice = false;
    for (std::uint32_t r = 0; r < records_.size() && !twice; ++r) {
        const std::string_view name = nameOf(r);
        std::size_t slot = home(name);
        // The duplicate check shares the pass that fills the table. Once a name repeats, the table
        // may be left wrong, which does no harm because it is then thrown away and rebuilt through
        // put.
        while (table_[slot] != kEmpty && !twice) {
            twice = nameOf(table_[slot]) == name;
            if (++slot == table_.size()) slot = 0;
        }
        table_[slot] = r;
    }
    if (twice) {
        // A name listed twice (the folder changed while it was listed): the slow way, the
        // last record of a name winning.
        std::vector<std::pair<std::string, PhotoRecord>> entries;
        // The names are copied out because clear empties the arena they point into.
        for (std::uint32_t r = 0; r < records_.size(); ++r)
            entries.emplace_back(nameOf(r), PhotoRecord{records_[r].size, records_[r].mtime,
                                                        records_[r].heapPlace != kNotInHeap});
        clear();
        for (const auto& [name, record] : entries)
            put(name, record);
        shrink();
        return;
    }
    heapify();
}

void PhotoTable::heapify() {
    heap_.clear();
    std::size_t accepted = 0;
    for (const Slot& s : records_)
        accepted += s.heapPlace != kNotInHeap;
    heap_.reserve(accepted);
    for (std::uint32_t r = 0; r < records_.size(); ++r)
        if (records_[r].heapPlace != kNotInHeap) {
            heap_.push_back(r);
            records_[r].heapPlace = static_cast<std::uint32_t>(heap_.size() - 1);
        }
    // Places from size / 2 on have no children, so sifting starts just before them: with 5 entries
    // at place 1, then 0. Going backwards, both subtrees of a place are already in order.
    for (std::size_t place = heap_.size() / 2; place-- > 0;)
        siftDown(place);
}

// A strict order without ties, since names are distinct; the newest entry therefore does not
// depend on the order of insertion.
bool PhotoTable::newer(std::uint32_t a, std::uint32_t b) const {
    const Slot& x = records_[a];
    const Slot& y = records_[b];
    if (x.mtime != y.mtime) return x.mtime > y.mtime;
    return nameOf(a) > nameOf(b); // byte order: char_traits<char> compares as unsigned char
}

// Heap writes that move a record go through here to keep records_[heap_[p]].heapPlace equal to p.
void PhotoTable::heapSet(std::size_t place, std::uint32_t record) {
    heap_[place] = record;
    records_[record].heapPlace = static_cast<std::uint32_t>(place);
}

void PhotoTable::heapPush(std::uint32_t record) {
    makeRoom(heap_, 1);
    heap_.push_back(record);
    records_[record].heapPlace = static_cast<std::uint32_t>(heap_.size() - 1);
    siftUp(heap_.size() - 1);
}

void PhotoTable::heapRemove(std::uint32_t record) {
    const std::size_t place = records_[record].heapPlace;
    const std::uint32_t moved = heap_.back();
    heap_.pop_back();
    records_[record].heapPlace = kNotInHeap;
    // When the record held the last place, the pop already removed it and nothing is left to fill.
    if (place < heap_.size()) {
        heapSet(place, moved);
        heapFix(place);
    }
}

void PhotoTable::heapFix(std::size_t place) {
    const std::uint32_t record = heap_[place];
    siftUp(place);
    // If the record rose, what came down into its place was its former parent, newer than
    // everything below, so no sift down is needed.
    if (records_[record].heapPlace == place) siftDown(place);
}

void PhotoTable::siftUp(std::size_t place) {
    const std::uint32_t record = heap_[place];
    while (place > 0) {
        const std::size_t parent = (place - 1) / 2;
        if (!newer(record, heap_[parent])) break;
        heapSet(place, heap_[parent]);
        place = parent;
    }
    heapSet(place, record);
}

void PhotoTable::siftDown(std::size_t place) {
    const std::size_t n = heap_.size();
    if (place >= n) return;
    const std::uint32_t record = heap_[place];
    for (;;) {
        std::size_t child = 2 * place + 1;
        if (child >= n) break;
        // The newer child must be the one to rise, or it would end up below an older sibling.
        if (child + 1 < n && newer(heap_[child + 1], heap_[child])) ++child;
        if (!newer(heap_[child], record)) break;
        heapSet(place, heap_[child]);
        place = child;
    }
    heapSet(place, record);
}

} // namespace cd
