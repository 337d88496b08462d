// A mutator that knows where an HDF5 file's metadata lies. Byte mutations
// rarely get past HDF5's checksums, so most files they make are refused before
// any read check runs. This one finds the metadata structures of a file (the
// superblock of any version; object headers of version 1 and 2 with their
// continuation blocks and messages; TREE, SNOD, HEAP and GCOL; the fractal
// heap's FRHP, FHIB and FHDB; the version-2 B-tree's BTHD, BTLF and BTIN; the
// shared-message table and lists SMTB and SMLI; the fixed and extensible array
// indexes FAHD, FADB, EAHD, EAIB, EASB and EADB) by their signatures and by the
// addresses that lead to them, picks one field, sets it to a boundary value
// (0, 1, the largest value of its width, the file's size, 2^31, 2^63, the
// address of the structure itself or of another one, the value plus or minus
// one, ...) and seals the structure's checksum again, so that HDF5 takes the
// damaged value and the read checks have to judge it. Some of the time it
// hands the input to libFuzzer's own byte mutation instead, and reseals the
// structure whose bytes that changed.
//
// Where a structure's extent is not decoded here (B-tree nodes, heap and array
// blocks), the checksum is found where it verifies, once per input; a
// structure whose checksum does not verify before the mutation is not sealed
// after it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "support/lookup3.hpp"

namespace kolt::fuzz::h5 {

enum class Seal : std::uint8_t {
    none,    // no checksum (superblock version 0 and 1, old-style structures)
    tail,    // checksum of the bytes before it, known position
    search,  // checksum of the bytes before it, position to be found
    direct,  // fractal heap direct block: checksum of the whole block with the field zeroed
};

struct Structure {
    std::size_t start = 0;  // file offset
    Seal seal = Seal::none;
    std::size_t check = 0;   // offset of the checksum (tail, direct)
    std::size_t length = 0;  // direct: block length if known
    std::size_t limit = 0;   // search: end of the range in which to look
};

struct Field {
    std::size_t offset;
    std::uint8_t width;  // bytes
    int structure;
};

struct Message {  // an object header message: its body's offset, size and type
    std::size_t offset;
    std::size_t size;
    unsigned type;
};

struct Region {  // bytes whose layout is not decoded: any offset, any width
    std::size_t offset;
    std::size_t length;
    int structure;
};

class FileMap {
public:
    FileMap(const std::uint8_t* data, std::size_t size) : d_(data), n_(size) { parse(); }

    std::vector<Structure> structures;
    std::vector<Field> fields;
    std::vector<Region> regions;
    std::vector<Message> messages_found;
    std::size_t base = 0;
    unsigned O = 8, L = 8;  // sizes of offsets and lengths

    // The structure whose bytes hold `offset`: the one starting last before it.
    int enclosing(std::size_t offset) const {
        int best = -1;
        for (std::size_t i = 0; i < structures.size(); ++i) {
            const Structure& s = structures[i];
            if (s.start <= offset && (best < 0 || s.start > structures[best].start)) {
                const std::size_t end = extent_end(s);
                if (end == 0 || offset < end) best = static_cast<int>(i);
            }
        }
        return best;
    }

    // Locates the checksum of a structure (search, direct without length);
    // false if it does not verify where it should.
    bool locate(Structure& s) const {
        switch (s.seal) {
            case Seal::none: return false;
            case Seal::tail:
                return s.check + 4 <= n_ && s.check > s.start &&
                       kolt::test::lookup3(d_ + s.start, s.check - s.start) == le(s.check, 4);
            case Seal::search: {
                if (n_ < 16 || s.start + 10 > n_) return false;
                const std::size_t last = std::min(s.limit, n_ >= 4 ? n_ - 4 : 0);
                // First where zeros pad the node from its checksum to the limit:
                // the checksum holds the last byte that is not zero.
                std::size_t z = std::min(last + 3, n_ - 1);
                while (z > s.start + 6 && d_[z] == 0) --z;
                for (std::size_t e = z >= s.start + 9 ? z - 3 : s.start + 6; e <= z && e <= last; ++e)
                    if (kolt::test::lookup3(d_ + s.start, e - s.start) == le(e, 4)) {
                        s.check = e;
                        s.seal = Seal::tail;
                        return true;
                    }
                for (std::size_t e = s.start + 6; e <= std::min(last, s.start + 2048); ++e)
                    if (kolt::test::lookup3(d_ + s.start, e - s.start) == le(e, 4)) {
                        s.check = e;
                        s.seal = Seal::tail;
                        return true;
                    }
                return false;
            }
            case Seal::direct: {
                if (s.check + 4 > n_) return false;
                std::vector<std::uint8_t> block;
                for (std::size_t len = 64; len <= (std::size_t{1} << 22) && s.start + len <= n_; len *= 2) {
                    if (s.length != 0 && len != s.length) continue;
                    if (s.check + 4 > s.start + len) continue;
                    block.assign(d_ + s.start, d_ + s.start + len);
                    std::memset(block.data() + (s.check - s.start), 0, 4);
                    if (kolt::test::lookup3(block.data(), len) == le(s.check, 4)) {
                        s.length = len;
                        return true;
                    }
                }
                return false;
            }
        }
        return false;
    }

    // Writes the checksum of a located structure into `out` (the mutated copy).
    static void reseal(const Structure& s, std::uint8_t* out, std::size_t size) {
        if (s.seal == Seal::tail && s.check + 4 <= size) {
            put(out + s.check, kolt::test::lookup3(out + s.start, s.check - s.start), 4);
        } else if (s.seal == Seal::direct && s.start + s.length <= size) {
            std::memset(out + s.check, 0, 4);
            put(out + s.check, kolt::test::lookup3(out + s.start, s.length), 4);
        }
    }

    static void put(std::uint8_t* p, std::uint64_t v, unsigned width) {
        for (unsigned i = 0; i < width; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }

    std::uint64_t le(std::size_t at, unsigned width) const {
        std::uint64_t v = 0;
        if (at + width > n_) return 0;
        for (unsigned i = 0; i < width; ++i) v |= std::uint64_t{d_[at + i]} << (8 * i);
        return v;
    }

private:
    const std::uint8_t* d_;
    std::size_t n_;
    std::set<std::size_t> headers_;  // object headers walked (file offsets)
    std::set<std::size_t> blocks_;   // continuation blocks walked

    std::size_t extent_end(const Structure& s) const {
        if (s.seal == Seal::tail) return s.check + 4;
        if (s.seal == Seal::direct && s.length != 0) return s.start + s.length;
        return 0;
    }

    bool has(std::size_t at, std::size_t count) const { return at <= n_ && count <= n_ - at; }

    // File offset of an address, or npos when it lies outside the file.
    std::size_t at_addr(std::uint64_t addr) const {
        if (addr >= n_ || base + addr >= n_) return SIZE_MAX;
        return static_cast<std::size_t>(base + addr);
    }

    int add_structure(std::size_t start, Seal seal, std::size_t check = 0) {
        structures.push_back(Structure{start, seal, check, 0, 0});
        return static_cast<int>(structures.size()) - 1;
    }

    void field(int s, std::size_t at, unsigned width) {
        if (width > 0 && width <= 8 && has(at, width)) fields.push_back(Field{at, static_cast<std::uint8_t>(width), s});
    }

    void region(int s, std::size_t at, std::size_t length) {
        if (at >= n_) return;
        length = std::min(length, n_ - at);
        if (length > 0) regions.push_back(Region{at, length, s});
    }

    bool sig(std::size_t at, const char* four) const { return has(at, 4) && std::memcmp(d_ + at, four, 4) == 0; }

    void parse() {
        superblock();
        scan_signatures();
        // Limits of the checksum searches: the next structure's start.
        std::vector<std::size_t> starts;
        for (const Structure& s : structures) starts.push_back(s.start);
        std::sort(starts.begin(), starts.end());
        for (Structure& s : structures) {
            if (s.seal != Seal::search) continue;
            auto next = std::upper_bound(starts.begin(), starts.end(), s.start);
            const std::size_t end = next == starts.end() ? n_ : *next;
            s.limit = std::min(end >= 4 ? end - 4 : 0, s.start + 8192);
        }
    }

    void superblock() {
        static const std::uint8_t magic[8] = {0x89, 'H', 'D', 'F', '\r', '\n', 0x1a, '\n'};
        std::size_t p = 0;
        for (; p < n_; p = p == 0 ? 512 : p * 2)
            if (has(p, 8) && std::memcmp(d_ + p, magic, 8) == 0) break;
        if (p >= n_ || !has(p, 9)) return;
        base = p;
        const unsigned version = d_[p + 8];
        if (version <= 1) {
            if (!has(p, 24)) return;
            O = d_[p + 13];
            L = d_[p + 14];
            if ((O != 2 && O != 4 && O != 8) || (L != 2 && L != 4 && L != 8)) O = L = 8;
            const int s = add_structure(p, Seal::none);
            for (std::size_t i = 8; i < 16; ++i) field(s, p + i, 1);
            field(s, p + 16, 2);
            field(s, p + 18, 2);
            field(s, p + 20, 4);
            std::size_t q = p + 24;
            if (version == 1) {
                field(s, q, 2);
                q += 4;
            }
            const std::size_t addrs = q;
            for (int i = 0; i < 4; ++i) field(s, addrs + i * O, O);
            const std::size_t entry = addrs + 4 * O;
            symbol_entry(s, entry);
            // Driver information block.
            if (const std::size_t drv = at_addr(le(addrs + 3 * O, O)); drv != SIZE_MAX && has(drv, 16)) {
                const int b = add_structure(drv, Seal::none);
                field(b, drv, 1);
                field(b, drv + 4, 4);
                region(b, drv + 8, std::min<std::size_t>(le(drv + 4, 4) + 8, 64));
            }
        } else {
            if (!has(p, 12)) return;
            O = d_[p + 9];
            L = d_[p + 10];
            if ((O != 2 && O != 4 && O != 8) || (L != 2 && L != 4 && L != 8)) O = L = 8;
            const std::size_t check = p + 12 + 4 * O;
            const int s = add_structure(p, Seal::tail, check);
            for (std::size_t i = 8; i < 12; ++i) field(s, p + i, 1);
            for (int i = 0; i < 4; ++i) field(s, p + 12 + i * O, O);
            if (has(p + 12, 4 * O)) {
                object_header(le(p + 12 + 3 * O, O));
                object_header(le(p + 12 + O, O));  // superblock extension
            }
        }
    }

    // A symbol table entry (superblock root, symbol nodes).
    void symbol_entry(int s, std::size_t at) {
        if (!has(at, 2 * O + 24)) return;
        field(s, at, O);
        field(s, at + O, O);
        field(s, at + 2 * O, 4);
        field(s, at + 2 * O + 8, O);
        field(s, at + 3 * O + 8, O);
        object_header(le(at + O, O));
    }

    void object_header(std::uint64_t addr) {
        const std::size_t p = at_addr(addr);
        if (p == SIZE_MAX || !headers_.insert(p).second || headers_.size() > 4096) return;
        if (sig(p, "OHDR")) {
            if (!has(p, 7)) return;
            const unsigned flags = d_[p + 5];
            std::size_t q = p + 6;
            const int s = add_structure(p, Seal::none);
            field(s, p + 4, 1);
            field(s, p + 5, 1);
            if (flags & 0x20) {
                for (int i = 0; i < 4; ++i) field(s, q + 4 * i, 4);
                q += 16;
            }
            if (flags & 0x10) {
                field(s, q, 2);
                field(s, q + 2, 2);
                q += 4;
            }
            const unsigned w = 1u << (flags & 3);
            field(s, q, w);
            const std::uint64_t chunk0 = le(q, w);
            q += w;
            if (chunk0 > n_ || !has(q, chunk0 + 4)) return;
            structures[s].seal = Seal::tail;
            structures[s].check = q + chunk0;
            messages(s, q, q + chunk0, 2, flags);
        } else if (has(p, 16) && d_[p] == 1) {
            const int s = add_structure(p, Seal::none);
            field(s, p, 1);
            field(s, p + 2, 2);
            field(s, p + 4, 4);
            field(s, p + 8, 4);
            const std::uint64_t size = le(p + 8, 4);
            messages(s, p + 16, p + 16 + std::min<std::uint64_t>(size, n_ - p - 16), 1, 0);
        }
    }

    // The messages of an object header's chunk [at, end).
    void messages(int s, std::size_t at, std::size_t end, int version, unsigned flags) {
        const std::size_t head = version == 1 ? 8 : ((flags & 0x04) ? 6 : 4);
        while (at + head <= end) {
            std::uint64_t type = 0, size = 0;
            if (version == 1) {
                type = le(at, 2);
                size = le(at + 2, 2);
                field(s, at, 2);
                field(s, at + 2, 2);
                field(s, at + 4, 1);
            } else {
                type = d_[at];
                size = le(at + 1, 2);
                field(s, at, 1);
                field(s, at + 1, 2);
                field(s, at + 3, 1);
                if (flags & 0x04) field(s, at + 4, 2);
            }
            const std::size_t body = at + head;
            if (body + size > end) break;
            messages_found.push_back(Message{body, static_cast<std::size_t>(size), static_cast<unsigned>(type)});
            message(s, type, body, static_cast<std::size_t>(size), version);
            at = body + size;
        }
    }

    void message(int s, std::uint64_t type, std::size_t at, std::size_t size, int version) {
        region(s, at, size);
        switch (type) {
            case 0x10: {  // continuation
                if (size < O + L) return;
                field(s, at, O);
                field(s, at + O, L);
                const std::size_t p = at_addr(le(at, O));
                const std::uint64_t len = le(at + O, L);
                if (p == SIZE_MAX || len > n_ - p || !blocks_.insert(p).second) return;
                if (version == 1) {
                    messages(s, p, p + len, 1, 0);
                } else if (sig(p, "OCHK") && len >= 8) {
                    const int c = add_structure(p, Seal::tail, p + len - 4);
                    // Flags of the header the block belongs to: the creation-order
                    // bit decides the message header size.
                    unsigned flags = 0;
                    const Structure& h = structures[s];
                    if (sig(h.start, "OHDR")) flags = d_[h.start + 5];
                    messages(c, p + 4, p + len - 4, 2, flags);
                }
                return;
            }
            case 0x06: {  // link
                if (size < 3) return;
                const unsigned f = d_[at + 1];
                std::size_t q = at + 2;
                unsigned kind = 0;
                field(s, at, 1);
                field(s, at + 1, 1);
                if (f & 0x08) {
                    field(s, q, 1);
                    kind = d_[q];
                    q += 1;
                }
                if (f & 0x04) {
                    field(s, q, 8);
                    q += 8;
                }
                if (f & 0x10) {
                    field(s, q, 1);
                    q += 1;
                }
                const unsigned w = 1u << (f & 3);
                field(s, q, w);
                const std::uint64_t name = le(q, w);
                q += w;
                if (name > size) return;
                q += name;
                if (q + O > at + size) return;
                if (kind == 0) {
                    field(s, q, O);
                    object_header(le(q, O));
                } else {
                    field(s, q, 2);
                }
                return;
            }
            case 0x11:  // symbol table: B-tree, local heap
                field(s, at, O);
                field(s, at + O, O);
                return;
            case 0x02:  // link info
            case 0x15: {  // attribute info
                if (size < 2) return;
                const unsigned f = d_[at + 1];
                std::size_t q = at + 2;
                field(s, at, 1);
                field(s, at + 1, 1);
                if (type == 0x02 && (f & 1)) {
                    field(s, q, 8);
                    q += 8;
                } else if (type == 0x15 && (f & 1)) {
                    field(s, q, 2);
                    q += 2;
                }
                for (int i = 0; i < ((f & 2) ? 3 : 2); ++i) field(s, q + i * O, O);
                return;
            }
            case 0x0f:  // shared-message table
                field(s, at, 1);
                field(s, at + 1, O);
                field(s, at + 1 + O, 1);
                return;
            case 0x07:  // external file list
                field(s, at, 1);
                field(s, at + 4, 2);
                field(s, at + 6, 2);
                field(s, at + 8, O);
                for (std::size_t i = 0; i < 8; ++i)
                    for (int j = 0; j < 3; ++j) field(s, at + 8 + O + i * 3 * L + j * L, L);
                return;
            case 0x08:  // layout
                field(s, at, 1);
                field(s, at + 1, 1);
                field(s, at + 2, 1);
                if (size >= 3 + O) field(s, at + 2, O);
                if (size >= 3 + O) field(s, at + 3, O);
                return;
            case 0x01:  // dataspace
                field(s, at, 1);
                field(s, at + 1, 1);
                field(s, at + 2, 1);
                for (std::size_t i = 0; i < 8; ++i) {
                    field(s, at + 4 + i * L, L);
                    field(s, at + 8 + i * L, L);
                }
                return;
            case 0x03:  // datatype
                field(s, at, 1);
                for (int i = 1; i < 4; ++i) field(s, at + i, 1);
                field(s, at + 4, 4);
                field(s, at + 8, 2);
                field(s, at + 10, 2);
                for (int i = 12; i < 20; ++i) field(s, at + i, 1);
                field(s, at + 16, 4);
                return;
            default: return;
        }
    }

    void scan_signatures() {
        for (std::size_t p = 0; p + 4 <= n_; ++p) {
            const std::uint8_t c = d_[p];
            if (c != 'T' && c != 'S' && c != 'H' && c != 'G' && c != 'F' && c != 'B' && c != 'E' && c != 'O') continue;
            if (sig(p, "TREE")) tree(p);
            else if (sig(p, "SNOD")) snod(p);
            else if (sig(p, "HEAP")) local_heap(p);
            else if (sig(p, "GCOL")) gcol(p);
            else if (sig(p, "FRHP")) frhp(p);
            else if (sig(p, "FHDB")) fhdb(p);
            else if (sig(p, "FHIB")) block(p, O, true);
            else if (sig(p, "BTHD")) bthd(p);
            else if (sig(p, "BTLF") || sig(p, "BTIN")) node(p);
            else if (sig(p, "SMTB")) smtb(p);
            else if (sig(p, "SMLI")) node(p);
            else if (sig(p, "FAHD")) fahd(p);
            else if (sig(p, "EAHD")) eahd(p);
            else if (sig(p, "FADB") || sig(p, "EAIB") || sig(p, "EASB") || sig(p, "EADB")) block(p, O, false);
            else if (sig(p, "OHDR")) object_header(p >= base ? p - base : SIZE_MAX);
            else if (sig(p, "OCHK") && blocks_.insert(p).second) {
                const int s = add_structure(p, Seal::search);
                region(s, p + 4, 256);
            }
        }
    }

    void tree(std::size_t p) {
        const int s = add_structure(p, Seal::none);
        field(s, p + 4, 1);
        field(s, p + 5, 1);
        field(s, p + 6, 2);
        field(s, p + 8, O);
        field(s, p + 8 + O, O);
        const std::size_t q = p + 8 + 2 * O;
        if (has(p, 5) && d_[p + 4] == 0) {  // group node: keys (heap offsets) and children
            for (std::size_t i = 0; i < 9 && has(q + i * (L + O), L + O); ++i) {
                field(s, q + i * (L + O), L);
                field(s, q + i * (L + O) + L, O);
            }
        }
        region(s, q, 1024);
    }

    void snod(std::size_t p) {
        const int s = add_structure(p, Seal::none);
        field(s, p + 4, 1);
        field(s, p + 6, 2);
        const std::uint64_t count = std::min<std::uint64_t>(le(p + 6, 2), 64);
        for (std::size_t i = 0; i < count; ++i) symbol_entry(s, p + 8 + i * (2 * O + 24));
    }

    void local_heap(std::size_t p) {
        const int s = add_structure(p, Seal::none);
        field(s, p + 4, 1);
        field(s, p + 8, L);
        field(s, p + 8 + L, L);
        field(s, p + 8 + 2 * L, O);
        if (const std::size_t data = at_addr(le(p + 8 + 2 * L, O)); data != SIZE_MAX)
            region(s, data, std::min<std::uint64_t>(le(p + 8, L), 4096));
    }

    void gcol(std::size_t p) {
        const int s = add_structure(p, Seal::none);
        field(s, p + 4, 1);
        field(s, p + 8, L);
        const std::uint64_t size = le(p + 8, L);
        std::size_t q = p + 8 + L;
        const std::size_t end = size < n_ - p ? p + size : n_;
        for (int i = 0; i < 64 && q + 8 + L <= end; ++i) {
            field(s, q, 2);
            field(s, q + 2, 2);
            field(s, q + 8, L);
            if (le(q, 2) == 0) break;
            const std::uint64_t len = le(q + 8, L);
            region(s, q + 8 + L, std::min<std::uint64_t>(len, 256));
            if (len > end - q) break;
            q += 8 + L + ((len + 7) & ~std::uint64_t{7});
        }
    }

    // Fractal heap header: the fields in order, then the filter information.
    void frhp(std::size_t p) {
        const int s = add_structure(p, Seal::none);
        std::size_t q = p + 4;
        const auto next = [&](unsigned w) {
            field(s, q, w);
            q += w;
        };
        next(1);  // version
        next(2);  // heap ID length
        const std::uint64_t filter_len = le(q, 2);
        next(2);  // I/O filters' encoded length
        next(1);  // flags
        next(4);  // maximum size of managed objects
        next(L);  // next huge object ID
        next(O);  // huge objects' B-tree
        next(L);  // free space
        next(O);  // free-space manager
        for (int i = 0; i < 8; ++i) next(L);  // managed space .. tiny objects
        next(2);  // table width
        next(L);  // starting block size
        next(L);  // maximum direct block size
        next(2);  // maximum heap size (bits)
        next(2);  // starting rows of the root indirect block
        next(O);  // root block
        next(2);  // current rows of the root indirect block
        if (filter_len > 0) {
            next(L);  // filtered root direct block size
            next(4);  // filter mask
            region(s, q, std::min<std::uint64_t>(filter_len, 512));
            if (filter_len > n_) return;
            q += filter_len;
        }
        structures[s].seal = Seal::tail;
        structures[s].check = q;
    }

    // Heap header that owns a block: (offset size, checksummed direct blocks, filtered).
    bool heap_of(std::size_t block, unsigned& offset_size, bool& checksummed, bool& filtered) const {
        const std::size_t h = at_addr(le(block + 5, O));
        if (h == SIZE_MAX || !sig(h, "FRHP")) return false;
        const std::size_t width_at = h + 4 + 1 + 2 + 2 + 1 + 4 + L + O + L + O + 8 * L;
        const std::size_t bits_at = width_at + 2 + 2 * L;
        if (!has(bits_at, 2)) return false;
        offset_size = static_cast<unsigned>((le(bits_at, 2) + 7) / 8);
        checksummed = (d_[h + 9] & 0x02) != 0;
        filtered = le(h + 7, 2) != 0;
        return offset_size > 0 && offset_size <= 8;
    }

    void fhdb(std::size_t p) {
        const int s = add_structure(p, Seal::none);
        field(s, p + 4, 1);
        field(s, p + 5, O);
        unsigned offset_size = 0;
        bool checksummed = false, filtered = false;
        if (!heap_of(p, offset_size, checksummed, filtered)) {
            region(s, p + 5 + O, 512);
            return;
        }
        field(s, p + 5 + O, offset_size);
        std::size_t q = p + 5 + O + offset_size;
        if (checksummed) {
            if (!filtered) {  // a filtered block's checksum is of its unfiltered bytes
                structures[s].seal = Seal::direct;
                structures[s].check = q;
            }
            q += 4;
        }
        region(s, q, 4096);
    }

    // An indirect or array block: header address, then entries.
    void block(std::size_t p, unsigned addr_width, bool heap) {
        const int s = add_structure(p, Seal::search);
        field(s, p + 4, 1);
        std::size_t q = p + 5;
        if (!heap) {
            field(s, q, 1);  // client ID
            q += 1;
        }
        field(s, q, addr_width);
        q += addr_width;
        for (unsigned w : {1u, 2u, 4u, 8u}) field(s, q, w);  // block offset (width varies)
        for (std::size_t i = 0; i < 16; ++i) field(s, q + 1 + i * O, O);
        region(s, q, 1024);
    }

    void bthd(std::size_t p) {
        const int s = add_structure(p, Seal::tail, p + 16 + O + 2 + L);
        field(s, p + 4, 1);
        field(s, p + 5, 1);
        field(s, p + 6, 4);
        field(s, p + 10, 2);
        field(s, p + 12, 2);
        field(s, p + 14, 1);
        field(s, p + 15, 1);
        field(s, p + 16, O);
        field(s, p + 16 + O, 2);
        field(s, p + 18 + O, L);
    }

    void node(std::size_t p) {
        const int s = add_structure(p, Seal::search);
        field(s, p + 4, 1);
        field(s, p + 5, 1);
        region(s, p + 6, 1024);
    }

    void smtb(std::size_t p) {
        const int s = add_structure(p, Seal::search);
        const std::size_t entry = 14 + 2 * O;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t q = p + 4 + i * entry;
            field(s, q, 1);
            field(s, q + 1, 1);
            field(s, q + 2, 2);
            field(s, q + 4, 4);
            field(s, q + 8, 2);
            field(s, q + 10, 2);
            field(s, q + 12, 2);
            field(s, q + 14, O);
            field(s, q + 14 + O, O);
        }
    }

    void fahd(std::size_t p) {
        const int s = add_structure(p, Seal::tail, p + 8 + L + O);
        for (int i = 4; i < 8; ++i) field(s, p + i, 1);
        field(s, p + 8, L);
        field(s, p + 8 + L, O);
    }

    void eahd(std::size_t p) {
        const int s = add_structure(p, Seal::tail, p + 12 + 6 * L + O);
        for (int i = 4; i < 12; ++i) field(s, p + i, 1);
        for (int i = 0; i < 6; ++i) field(s, p + 12 + i * L, L);
        field(s, p + 12 + 6 * L, O);
    }
};

// Sets one field of a copy of the input to a boundary value and reseals its
// structure. Returns the new size (the size does not change), or 0 when the
// file has no structure this mutator knows.
inline std::size_t mutate_field(std::uint8_t* data, std::size_t size, std::mt19937_64& rng) {
    FileMap map(data, size);
    if (map.fields.empty() && map.regions.empty()) return 0;
    std::size_t offset = 0;
    unsigned width = 0;
    int structure = -1;
    if (!map.fields.empty() && (map.regions.empty() || rng() % 3 != 0)) {
        const Field& f = map.fields[rng() % map.fields.size()];
        offset = f.offset;
        width = f.width;
        structure = f.structure;
    } else {
        const Region& r = map.regions[rng() % map.regions.size()];
        static constexpr unsigned widths[] = {1, 1, 2, 4, 8};
        width = widths[rng() % 5];
        if (width > r.length) width = 1;
        offset = r.offset + rng() % (r.length - width + 1);
        structure = r.structure;
    }
    if (offset + width > size) return 0;
    Structure s = structure >= 0 ? map.structures[structure] : Structure{};
    const bool sealed = map.locate(s);

    const std::uint64_t all = width == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * width)) - 1;
    const std::uint64_t current = map.le(offset, width);
    const auto structure_addr = [&](std::size_t i) -> std::uint64_t {
        const std::size_t start = map.structures[i].start;
        return start >= map.base ? start - map.base : start;
    };
    std::uint64_t v = 0;
    switch (rng() % 16) {
        case 0: v = 0; break;
        case 1: v = 1; break;
        case 2: v = all; break;
        case 3: v = all - 1; break;
        case 4: v = size; break;
        case 5: v = size - map.base + (rng() % 3) - 1; break;
        case 6: v = std::uint64_t{1} << 31; break;
        case 7: v = std::uint64_t{1} << 63; break;
        case 8: v = std::uint64_t{1} << (8 * width - 1); break;
        case 9: v = current + 1; break;
        case 10: v = current - 1; break;
        case 11: v = structure >= 0 ? structure_addr(structure) : 0; break;
        case 12: v = structure_addr(rng() % map.structures.size()) + (rng() % 3) - 1; break;
        case 13: v = std::uint64_t{1} << (rng() % 64); break;
        case 14: v = current * 2 + (rng() % 2); break;
        default: v = current ^ (std::uint64_t{1} << (rng() % (8 * width))); break;
    }
    FileMap::put(data + offset, v & all, width);
    if (sealed) FileMap::reseal(s, data, size);
    return size;
}

// libFuzzer's byte mutation, then the checksum of the structure whose bytes
// changed sealed again (when the size stayed).
template <class ByteMutate>
std::size_t mutate_bytes(std::uint8_t* data, std::size_t size, std::size_t max_size, ByteMutate byte_mutate) {
    const std::vector<std::uint8_t> before(data, data + size);
    const std::size_t out = byte_mutate(data, size, max_size);
    if (out != size) return out;
    std::size_t first = 0;
    while (first < size && data[first] == before[first]) ++first;
    if (first == size) return out;
    FileMap map(before.data(), before.size());
    const int i = map.enclosing(first);
    if (i < 0) return out;
    Structure s = map.structures[i];
    if (map.locate(s) && (s.seal != Seal::tail || first < s.check)) FileMap::reseal(s, data, size);
    return out;
}

}  // namespace kolt::fuzz::h5
