// What HDF5 decodes of a dataset's header when it opens it (H5D__open_oid):
// the datatype (H5O_dtype_decode_helper), dataspace (H5O__sdspace_decode),
// filter pipeline (H5O__pline_decode), layout (H5O__layout_decode),
// external file list (H5O_efl_decode) and fill value (H5O_fill_new_decode,
// or H5O_fill_old_decode) messages, decoded here within each message's
// bytes. HDF5 reads a datatype's names by strlen and its counts, tags,
// dimensions and nested types without looking at the message's size at
// all; reads the fixed fields of most others past a short message; takes
// the slots an external file list says are used into those it says are
// allocated. A message is refused when any field lies past its end, when a
// count is beyond what HDF5 takes, and a datatype also when its types nest
// or number beyond what writers make (HDF5 recurses once a level and walks
// the types beneath each variable-length level again) or a field lies
// beyond what HDF5's own API lets a writer build (HDF5 sizes its
// conversions by them as they stand; see TypeDecode).
#include <kolt/nexus/hdf5/h5_messages.hpp>

#include <kolt/nexus/hdf5/h5_heaps.hpp>

#include <string>

namespace kolt::h5::raw {

namespace {

constexpr const char* fill_words = "has a fill value message that declares more bytes than it holds";

// The message's bytes read in turn; nothing is read past its end.
class Cursor {
public:
    Cursor(const unsigned char* p, std::uint64_t n) : p_(p), left_(n) {}
    std::uint64_t left() const { return left_; }
    const unsigned char* at() const { return p_; }
    bool skip(std::uint64_t n) {
        if (n > left_) return false;
        p_ += n;
        left_ -= n;
        return true;
    }
    // The little-endian value of the next n (at most 8) bytes.
    bool number(std::size_t n, std::uint64_t& v) {
        if (n > left_) return false;
        v = decode(p_, n);
        return skip(n);
    }
    // The length of the NUL-ended name that starts here (without its NUL);
    // false when it does not end within the message.
    bool name_length(std::uint64_t& n) const {
        for (n = 0; n < left_; ++n)
            if (p_[n] == 0) return true;
        return false;
    }

private:
    const unsigned char* p_;
    std::uint64_t left_;
};

std::string past(const char* what) { return std::string("has ") + what + " message whose fields run past it"; }

// The datatype versions HDF5 decodes: from 1.12 on also version 4, which it
// writes for every type of a file whose lowest format is 1.12's or the latest
// and decodes as version 3 (its new references take no more bytes); 1.10
// refuses it.
#if H5_VERSION_GE(1, 12, 0)
constexpr unsigned kTypeVersions = 4;
#else
constexpr unsigned kTypeVersions = 3;
#endif

// The widest exponent of a machine's floats: 15 bits (x87 extended, IEEE
// quadruple precision). HDF5 converts a float that is not the native one to
// an integer (H5T__conv_f_i) through a buffer of 2^esize / 8 + 1 bytes,
// cleared and shifted for each value: 4 KiB at this width, 1 GiB at 33 bits.
constexpr std::uint64_t kFloatExponentBits = 15;

// A type as decoded: what the fill value's references are found through.
struct TypeNode {
    std::uint64_t size = 0;
    unsigned cls = 0;
    bool holds_vlen = false;  // a variable-length type here or beneath
    std::uint32_t base = 0;   // of an array, enumeration or variable-length type
    std::uint64_t count = 1;  // elements of an array
    std::vector<std::pair<std::uint64_t, std::uint32_t>> members;  // of a compound: offset and type
};

// A datatype, decoded as H5O_dtype_decode_helper decodes it: 4 bytes of
// class (low 4 bits), version (high 4 bits) and 24 bits of class flags, a
// 4-byte size, then the class's properties. A field is taken only within
// what HDF5's own API lets a writer build (H5Tset_precision, H5Tset_offset,
// H5Tset_fields, H5Tset_size, H5Tinsert, H5Tarray_create2, H5Tenum_create,
// H5Tvlen_create): HDF5 sizes its conversions by these fields as they stand.
class TypeDecode {
public:
    TypeDecode(Cursor& in, const Layout& lay) : in_(in), reference_(4 + lay.addr_len + 4) {}
    std::string why;

    // The type that starts here, `depth` levels down (1: the message's own
    // type); where its node is kept in `node`.
    bool type(unsigned depth, std::uint32_t& node) {
        if (depth > kTypeDepth)
            return refuse("has a datatype message that nests types more than " + std::to_string(kTypeDepth) +
                          " levels deep");
        if (++types_ > kTypeCount)
            return refuse("has a datatype message of more than " + std::to_string(kTypeCount) + " types");
        levels_ += depth;
        if (levels_ > kTypeLevels)
            return refuse("has a datatype message that nests many member types many levels deep");
        std::uint64_t head = 0, size = 0;
        if (!in_.number(4, head) || !in_.number(4, size)) return run_past();
        const unsigned cls = head & 0x0f, version = (head >> 4) & 0x0f;
        const std::uint64_t bits = head >> 8;
        if (version < 1 || version > kTypeVersions) return hdf5_refuses();
        node = static_cast<std::uint32_t>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().size = size;
        nodes_.back().cls = cls;
        switch (cls) {
            case 0:  // integer: bit offset and precision
            case 4:  // bitfield: the same
            {
                std::uint64_t offset = 0, precision = 0;
                if (!in_.number(2, offset) || !in_.number(2, precision)) return run_past();
                return within_bytes(cls == 0 ? "integer" : "bitfield", offset, precision, size);
            }
            case 1:  // float
                return floating(version, bits, size);
            case 2:  // time: precision
                return in_.skip(2) || run_past();
            case 3:  // string
            case 7:  // reference
                return true;
            case 5:  // opaque: a tag of the length the flags give
                return in_.skip(bits & 0xff) || run_past();
            case 6:
                return compound(depth, version, bits & 0xffff, node);
            case 8: {
                // Enumeration: the base type, the names, then a value of the
                // base type's size for each.
                std::uint32_t base = 0;
                if (!type(depth + 1, base)) return false;
                nodes_[node].base = base;
                const std::uint64_t base_size = nodes_[base].size;
                const std::uint64_t n = bits & 0xffff;
                for (std::uint64_t i = 0; i < n; ++i)
                    if (!name(version)) return false;
                if (n != 0 && base_size > in_.left() / n) return run_past();
                if (!in_.skip(n * base_size)) return run_past();
                // HDF5 copies each member's value at the enumeration's size.
                if (size != base_size)
                    return refuse("has a datatype message whose enumeration of " + std::to_string(size) +
                                  " bytes has values of " + std::to_string(base_size) +
                                  " bytes (an enumeration is the size of its base type)");
                return true;
            }
            case 9: {
                // Variable-length: a sequence (0) or a string (1) of the base
                // type, stored as a reference to a global heap object.
                const unsigned kind = bits & 0x0f;
                std::uint32_t base = 0;
                if (!type(depth + 1, base)) return false;
                nodes_[node].base = base;
                nodes_[node].holds_vlen = true;
                if (kind > 1)
                    return refuse("has a datatype message of a variable-length type of kind " + std::to_string(kind) +
                                  ", neither a sequence nor a string");
                if (size != reference_)
                    return refuse("has a datatype message whose variable-length type declares " +
                                  std::to_string(size) + " bytes where its stored reference takes " +
                                  std::to_string(reference_));
                // HDF5 sizes a string by its length times the character's
                // size, which every writer makes a 1-byte integer.
                if (kind == 1 && nodes_[base].cls != 0)
                    return refuse("has a datatype message whose variable-length string has characters that are not "
                                  "integers, where a writer's are 1-byte integers");
                if (kind == 1 && nodes_[base].size != 1)
                    return refuse("has a datatype message whose variable-length string has characters of " +
                                  std::to_string(nodes_[base].size) + " bytes, where a writer's are 1-byte integers");
                return true;
            }
            case 10: {
                // Array: rank (at most 32), 3 reserved bytes before version
                // 3, the dimensions (4 bytes each), as many permutation
                // indexes before version 3, then the base type.
                std::uint64_t rank = 0, count = 1;
                if (!in_.number(1, rank)) return run_past();
                if (rank > 32) return hdf5_refuses();
                if (version < 3 && !in_.skip(3)) return run_past();
                bool huge = false;
                for (std::uint64_t i = 0; i < rank; ++i) {
                    std::uint64_t dim = 0;
                    if (!in_.number(4, dim)) return run_past();
                    huge = huge || __builtin_mul_overflow(count, dim, &count);
                }
                if (version < 3 && !in_.skip(rank * 4)) return run_past();
                std::uint32_t base = 0;
                if (!type(depth + 1, base)) return false;
                nodes_[node].base = base;
                nodes_[node].count = count;
                nodes_[node].holds_vlen = nodes_[base].holds_vlen && count != 0;
                std::uint64_t held = 0;
                if (huge || __builtin_mul_overflow(count, nodes_[base].size, &held) || held != size)
                    return refuse("has a datatype message whose array of " + std::to_string(size) +
                                  " bytes is not the size of its elements");
                return true;
            }
            default:
                return hdf5_refuses();
        }
    }

    const TypeNode& node(std::uint32_t i) const { return nodes_[i]; }

private:
    Cursor& in_;
    const std::uint64_t reference_;  // bytes of a stored variable-length reference
    std::uint64_t types_ = 0, levels_ = 0;
    std::vector<TypeNode> nodes_;

    bool refuse(std::string words) {
        why = std::move(words);
        return false;
    }
    bool run_past() { return refuse(past("a datatype")); }
    // A type HDF5 refuses where it meets it, having read no more than the
    // types before it (H5O_dtype_decode_helper): a version or class it
    // does not know, an array of rank beyond 32, a version-1 member of rank
    // beyond 4, a compound of no members, a float's byte order or
    // normalization it does not know.
    bool hdf5_refuses() { return refuse(std::string()); }

    // The precision and bit offset of an integer, bitfield or float: at
    // least one bit, and within the type's bytes (H5Tset_precision and
    // H5Tset_offset grow the type to hold them). HDF5 reads the bits they
    // name from each value.
    bool within_bytes(const char* what, std::uint64_t offset, std::uint64_t precision, std::uint64_t size) {
        if (precision == 0)
            return refuse(std::string("has a datatype message whose ") + what + " has no bits of precision");
        if (offset + precision > 8 * size)
            return refuse(std::string("has a datatype message whose ") + what + " has " + std::to_string(precision) +
                          " bits of precision at bit " + std::to_string(offset) + ", outside its " +
                          std::to_string(size) + " bytes");
        return true;
    }

    // A float: the sign's bit position (flags bits 8 to 15), bit offset and
    // precision (2 bytes each), the exponent's and mantissa's bit position
    // and size (a byte each), the exponent's bias (4 bytes). Sign, exponent
    // and mantissa lie within the precision and apart, as H5Tset_fields,
    // H5Tset_precision and H5Tset_size keep them; the exponent is no wider
    // than a machine's float needs (kFloatExponentBits) and the mantissa fits
    // the buffer HDF5 sizes by it.
    bool floating(unsigned version, std::uint64_t bits, std::uint64_t size) {
        // VAX order without big-endian bytes, a fourth normalization:
        // refused by HDF5 itself.
        if ((version >= 3 && (bits & 0x40) && !(bits & 0x01)) || ((bits >> 4) & 0x03) == 3) return hdf5_refuses();
        std::uint64_t offset = 0, precision = 0, epos = 0, esize = 0, mpos = 0, msize = 0;
        if (!in_.number(2, offset) || !in_.number(2, precision) || !in_.number(1, epos) || !in_.number(1, esize) ||
            !in_.number(1, mpos) || !in_.number(1, msize) || !in_.skip(4))
            return run_past();
        if (!within_bytes("float", offset, precision, size)) return false;
        const std::uint64_t sign = (bits >> 8) & 0xff, top = offset + precision;
        if (esize == 0 || msize == 0)
            return refuse("has a datatype message whose float has an exponent or mantissa of no bits");
        if (sign >= top || epos + esize > top || mpos + msize > top)
            return refuse("has a datatype message whose float has its sign, exponent or mantissa outside its "
                          "precision");
        const auto apart = [](std::uint64_t a, std::uint64_t a_bits, std::uint64_t b, std::uint64_t b_bits) {
            return a + a_bits <= b || b + b_bits <= a;
        };
        if (!apart(sign, 1, epos, esize) || !apart(sign, 1, mpos, msize) || !apart(epos, esize, mpos, msize))
            return refuse("has a datatype message whose float's sign, exponent and mantissa overlap");
        if (esize > kFloatExponentBits)
            return refuse("has a datatype message whose float has an exponent of " + std::to_string(esize) +
                          " bits, wider than a machine's float needs (" + std::to_string(kFloatExponentBits) + ")");
        if (msize >= ((std::uint64_t{1} << esize) / 8 + 1) * 8)
            return refuse("has a datatype message whose float has a mantissa of " + std::to_string(msize) +
                          " bits, more than HDF5 converts beside an exponent of " + std::to_string(esize) + " bits");
        return true;
    }

    // A member or enumeration name: ended by a NUL, then padded to a
    // multiple of 8 bytes before version 3.
    bool name(unsigned version) {
        std::uint64_t n = 0;
        if (!in_.name_length(n)) return run_past();
        return in_.skip(version >= 3 ? n + 1 : (n + 8) / 8 * 8) || run_past();
    }

    // A compound of n members (HDF5 refuses none): each a name, an offset
    // (4 bytes before version 3, then the fewest bytes that hold the
    // compound's size), in version 1 a rank (at most 4), 3 reserved bytes,
    // 8 more and 4 dimensions of 4 bytes (an array of the member's type when
    // the rank is not 0), then the member's type. Each member lies within
    // the compound (H5Tinsert).
    bool compound(unsigned depth, unsigned version, std::uint64_t n, std::uint32_t node) {
        if (n == 0) return hdf5_refuses();
        const std::uint64_t size = nodes_[node].size;
        const std::uint64_t offset_bytes = version >= 3 ? log2_floor(size) / 8 + 1 : 4;
        for (std::uint64_t i = 0; i < n; ++i) {
            if (!name(version)) return false;
            std::uint64_t offset = 0, rank = 0, count = 1;
            if (!in_.number(offset_bytes, offset)) return run_past();
            bool huge = false;
            if (version == 1) {
                if (!in_.number(1, rank)) return run_past();
                if (rank > 4) return hdf5_refuses();
                if (!in_.skip(3 + 4 + 4)) return run_past();
                for (std::uint64_t d = 0; d < 4; ++d) {
                    std::uint64_t dim = 0;
                    if (!in_.number(4, dim)) return run_past();
                    if (d < rank) huge = huge || __builtin_mul_overflow(count, dim, &count);
                }
            }
            std::uint32_t member = 0;
            if (!type(depth + 1, member)) return false;
            if (rank > 0) {
                // HDF5 makes the member an array of its type.
                const std::uint32_t array = static_cast<std::uint32_t>(nodes_.size());
                std::uint64_t held = 0;
                huge = huge || __builtin_mul_overflow(count, nodes_[member].size, &held);
                nodes_.emplace_back();
                TypeNode& a = nodes_.back();
                a.size = held;
                a.cls = 10;
                a.holds_vlen = nodes_[member].holds_vlen && count != 0;
                a.base = member;
                a.count = count;
                member = array;
            }
            if (huge || offset > size || nodes_[member].size > size - offset)
                return refuse("has a datatype message whose compound of " + std::to_string(size) +
                              " bytes has a member past its end");
            nodes_[node].holds_vlen = nodes_[node].holds_vlen || nodes_[member].holds_vlen;
            nodes_[node].members.emplace_back(offset, member);
        }
        return true;
    }
};

// Where the references of a value of the type at `node` lie within it (at
// `at` of the value) and the size of their base types, for each
// variable-length type not held within another: false when the value holds
// more references than it has room for apart (members overlap), or a
// reference whose base holds others is not null (kept, null, in `out`).
bool find_references(const TypeDecode& types, std::uint32_t node, std::uint64_t at, const unsigned char* value,
                     std::uint64_t size, const Layout& lay, std::vector<VlenReference>& out, std::string& why) {
    const TypeNode& t = types.node(node);
    if (!t.holds_vlen) return true;
    switch (t.cls) {
        case 9: {
            const std::uint64_t reference = 4 + lay.addr_len + 4;
            if (out.size() >= size / reference || at > size - reference) {
                why = "has a fill value whose variable-length parts overlap";
                return false;
            }
            const TypeNode& base = types.node(t.base);
            if (base.holds_vlen && decode(value + at + 4, lay.addr_len) != 0) {
                why = "has a fill value whose variable-length parts lie within other values, which its checks do "
                      "not follow";
                return false;
            }
            out.push_back(VlenReference{value + at, base.size});
            return true;
        }
        case 10: {
            const std::uint64_t stride = types.node(t.base).size;
            for (std::uint64_t i = 0; i < t.count; ++i)
                if (!find_references(types, t.base, at + i * stride, value, size, lay, out, why)) return false;
            return true;
        }
        case 6:
            for (const auto& [offset, member] : t.members)
                if (!find_references(types, member, at + offset, value, size, lay, out, why)) return false;
            return true;
        default:
            return true;
    }
}

// Dataspace: version (1 or 2), rank (at most 32), flags (1: maximum
// dimensions follow), then a reserved byte and 4 more (version 1) or the
// class (version 2: 0 scalar, 1 simple, 2 null; rank 0 unless simple), the
// dimensions and maximum dimensions (lengths).
std::string dataspace(const Layout& lay, Cursor in) {
    std::uint64_t version = 0, rank = 0, flags = 0, cls = 1;
    if (!in.number(1, version) || !in.number(1, rank) || !in.number(1, flags)) return past("a dataspace");
    if (version < 1 || version > 2 || rank > 32) return {};  // refused by H5O__sdspace_decode
    if (version == 2 ? !in.number(1, cls) : !in.skip(5)) return past("a dataspace");
    if (cls != 1 && rank > 0) return {};  // refused by H5O__sdspace_decode
    std::vector<std::uint64_t> dims(rank);
    for (std::uint64_t& d : dims)
        if (!in.number(lay.size_len, d)) return past("a dataspace");
    // A maximum, where given, is unlimited (all ones) or no less than its
    // dimension, as H5Screate_simple and H5Dset_extent keep them: HDF5 sizes
    // a fixed-array chunk index by the maxima and looks chunks up by the
    // dimensions.
    if (flags & 0x01)
        for (const std::uint64_t d : dims) {
            std::uint64_t most = 0;
            if (!in.number(lay.size_len, most)) return past("a dataspace");
            if (most != undefined_address(lay.size_len) && most < d)
                return "has a dataspace of a dimension beyond its maximum, which no writer makes";
        }
    return {};
}

// Fill value (new message): version 1 to 3. Versions 1 and 2: allocation
// time, fill time, whether a value is defined, then (defined) a signed
// 4-byte size and the value. Version 3: flags (0x3f at most; 0x10: no
// value; 0x20: a 4-byte size and the value follow).
std::string fill(Cursor in) {
    std::uint64_t version = 0, size = 0;
    if (!in.number(1, version)) return past("a fill value");
    if (version < 1 || version > 3) return {};  // refused by H5O_fill_new_decode
    if (version < 3) {
        std::uint64_t defined = 0;
        if (!in.skip(2) || !in.number(1, defined)) return past("a fill value");
        if (defined == 0) return {};
        if (!in.number(4, size)) return past("a fill value");
        // Negative: no value is read. HDF5 takes -1 as a value not defined
        // and refuses any other (H5P_is_fill_value_defined: "invalid
        // combination of fill-value info") only where it asks, which it
        // does not always.
        if (size == 0xffffffffu) return {};
        if (size >= 0x80000000u) return "has a fill value message of a negative size";
    } else {
        std::uint64_t flags = 0;
        if (!in.number(1, flags)) return past("a fill value");
        if (flags & ~std::uint64_t{0x3f}) return {};  // refused by H5O_fill_new_decode
        if ((flags & 0x10) || !(flags & 0x20)) return {};
        if (!in.number(4, size)) return past("a fill value");
    }
    return size > in.left() ? fill_words : std::string();
}

// Fill value (old message): a 4-byte size and the value.
std::string old_fill(Cursor in) {
    std::uint64_t size = 0;
    if (!in.number(4, size)) return past("a fill value");
    return size > in.left() ? fill_words : std::string();
}

// External file list: version 1, 3 reserved bytes, slots allocated and
// used (2 bytes each), the address of the names' local heap, then a name
// offset, file offset and size (lengths) for each slot used.
std::string external_files(const Layout& lay, Cursor in) {
    std::uint64_t version = 0, allocated = 0, used = 0;
    if (!in.number(1, version)) return past("an external file list");
    if (version != 1) return {};  // refused by H5O_efl_decode
    if (!in.skip(3) || !in.number(2, allocated) || !in.number(2, used)) return past("an external file list");
    if (used > allocated)
        return "has an external file list message that declares more files in use than it allocates";
    if (!in.skip(lay.addr_len + used * 3 * lay.size_len)) return past("an external file list");
    return {};
}

// Layout: versions 1 and 2 (rank, class, 5 reserved bytes, an address
// unless compact, the dimensions of 4 bytes, and compact data: a 4-byte
// size and the data), 3 and 4 (class: compact, a 2-byte size and the data;
// contiguous, an address and a length; chunked, version 3: rank, an
// address and dimensions of 4 bytes, version 4: flags, rank, the bytes of
// each dimension, the dimensions, the index type and its parameters, an
// address; virtual, version 4: a global heap address and index). A chunk's
// dimensions (the last one the element's size) are at least 1, as every
// writer makes them (H5Pset_chunk refuses 0): HDF5 refuses 0 as it decodes
// version 3 only, and divides by the dimensions when it opens the dataset
// (H5D__chunk_set_info: SIGFPE).
std::string layout(const Layout& lay, Cursor in) {
    std::uint64_t version = 0, cls = 0;
    if (!in.number(1, version)) return past("a layout");
    if (version < 1 || version > 4) return {};  // refused by H5O__layout_decode
    const auto run_past = [] { return past("a layout"); };
    const std::string zero_dimension = "has a layout message of a chunk dimension of 0, which no writer makes";
    // The rank's dimensions of `bytes` each; false when they run past.
    const auto chunk_dims = [&](std::uint64_t rank, std::size_t bytes, bool& zero) {
        zero = false;
        for (std::uint64_t i = 0; i < rank; ++i) {
            std::uint64_t dim = 0;
            if (!in.number(bytes, dim)) return false;
            zero = zero || dim == 0;
        }
        return true;
    };
    bool zero = false;
    if (version < 3) {
        std::uint64_t rank = 0, size = 0;
        if (!in.number(1, rank) || !in.number(1, cls)) return run_past();
        if (rank == 0 || rank > 33) return {};  // refused by H5O__layout_decode
        // HDF5 takes any other class for compact storage without its data.
        if (cls > 2)
            return "has a layout message of a class that version " + std::to_string(version) + " does not have";
        if (!in.skip(5 + (cls != 0 ? lay.addr_len : 0)) || !chunk_dims(rank, 4, zero)) return run_past();
        if (cls == 2 && zero) return zero_dimension;
        if (cls == 0 && (!in.number(4, size) || !in.skip(size))) return run_past();
        return {};
    }
    if (!in.number(1, cls)) return run_past();
    std::uint64_t size = 0, flags = 0, rank = 0, dim_bytes = 0, index = 0;
    switch (cls) {
        case 0:
            return in.number(2, size) && in.skip(size) ? std::string() : run_past();
        case 1:
            return in.skip(lay.addr_len + lay.size_len) ? std::string() : run_past();
        case 2:
            if (version == 3) {
                if (!in.number(1, rank)) return run_past();
                if (rank > 33) return {};  // refused by H5O__layout_decode
                // The chunk's dimensions and its element size: a writer's
                // chunk has a dimension at least (H5Pset_chunk), and HDF5
                // sizes the chunk from rank - 1 dimensions unchecked
                // (H5D__chunk_set_sizes).
                if (rank < 2) return "has a chunked layout message of rank " + std::to_string(rank) + ", which no writer makes";
                if (!in.skip(lay.addr_len) || !chunk_dims(rank, 4, zero)) return run_past();
                return zero ? zero_dimension : std::string();
            }
            if (!in.number(1, flags) || !in.number(1, rank) || !in.number(1, dim_bytes)) return run_past();
            if ((flags & ~std::uint64_t{0x03}) || rank > 33 || dim_bytes == 0 || dim_bytes > 8)
                return {};  // refused by H5O__layout_decode
            if (rank < 2) return "has a chunked layout message of rank " + std::to_string(rank) + ", which no writer makes";
            if (!chunk_dims(rank, static_cast<std::size_t>(dim_bytes), zero)) return run_past();
            if (zero) return zero_dimension;
            if (!in.number(1, index)) return run_past();
            // Index types: 1 single chunk (its filtered size and mask by
            // flag 2), 2 implicit, 3 fixed array (1 byte), 4 extensible
            // array (5), 5 version-2 B-tree (6).
            switch (index) {
                case 1:
                    size = (flags & 0x02) ? lay.size_len + 4 : 0;
                    break;
                case 2:
                    size = 0;
                    break;
                case 3:
                    size = 1;
                    break;
                case 4:
                    size = 5;
                    break;
                case 5:
                    size = 6;
                    break;
                default:
                    return {};  // refused by H5O__layout_decode
            }
            return in.skip(size + lay.addr_len) ? std::string() : run_past();
        case 3:
            if (version < 4) return {};  // refused by H5O__layout_decode
            return in.skip(lay.addr_len + 4) ? std::string() : run_past();
        default:
            return {};  // refused by H5O__layout_decode
    }
}

// Filter pipeline: version 1 or 2, the number of filters (at most 32), 6
// reserved bytes in version 1; each filter: ID, a name length (in version 2
// only for IDs of 256 and up; a multiple of 8 in version 1), flags, the
// number of client data values (2 bytes each), the name (read up to its
// NUL, then its length skipped), the values (4 bytes each, padded to an even count in
// version 1).
std::string pipeline(Cursor in) {
    std::uint64_t version = 0, filters = 0;
    if (!in.number(1, version) || !in.number(1, filters)) return past("a filter pipeline");
    if (version < 1 || version > 2) return {};  // refused by H5O__pline_decode
    if (filters > 32) return {};  // refused by H5O__pline_decode
    if (version == 1 && !in.skip(6)) return past("a filter pipeline");
    for (std::uint64_t i = 0; i < filters; ++i) {
        std::uint64_t id = 0, name = 0, values = 0;
        if (!in.number(2, id)) return past("a filter pipeline");
        if ((version == 1 || id >= 256) && !in.number(2, name)) return past("a filter pipeline");
        if (version == 1 && name % 8 != 0) return {};  // refused by H5O__pline_decode
        if (!in.skip(2) || !in.number(2, values)) return past("a filter pipeline");
        if (name != 0) {
            std::uint64_t n = 0;
            if (!in.name_length(n) || !in.skip(name))
                return "has a filter pipeline message whose filter names run past it";
        }
        if (version == 1 && values % 2 != 0) ++values;
        if (!in.skip(values * 4)) return past("a filter pipeline");
    }
    return {};
}

}  // namespace

bool shareable_message(unsigned type) {
    return type == kDataspaceMessage || type == kDatatypeMessage || type == kOldFillMessage || type == kFillMessage || type == kPipelineMessage;
}

std::string message_refusal(const Layout& lay, unsigned type, const unsigned char* m, std::uint64_t size) {
    const Cursor in(m, size);
    switch (type) {
        case kDataspaceMessage:
            return dataspace(lay, in);
        case kDatatypeMessage: {
            Cursor types = in;
            TypeDecode decode(types, lay);
            std::uint32_t top = 0;
            return decode.type(1, top) ? std::string() : decode.why;
        }
        case kOldFillMessage:
            return old_fill(in);
        case kFillMessage:
            return fill(in);
        case kExternalFilesMessage:
            return external_files(lay, in);
        case kLayoutMessage:
            return layout(lay, in);
        case kPipelineMessage:
            return pipeline(in);
        default:
            return {};
    }
}

std::string fill_value_refusal(const FileBytes& file, const Layout& lay, const std::vector<unsigned char>* datatype,
                               const std::vector<unsigned char>* fill, const std::vector<unsigned char>* old_fill) {
    if (datatype == nullptr) return {};
    Cursor types(datatype->data(), datatype->size());
    TypeDecode decoded(types, lay);
    std::uint32_t top = 0;
    if (!decoded.type(1, top)) return {};  // refused as a message, or left to HDF5
    // The fill value HDF5 takes: the new message's when there is one
    // (whatever it says), else the old one's.
    Cursor in = fill != nullptr ? Cursor(fill->data(), fill->size())
                                : old_fill != nullptr ? Cursor(old_fill->data(), old_fill->size()) : Cursor(nullptr, 0);
    std::uint64_t version = 0, size = 0;
    if (fill != nullptr) {
        if (!in.number(1, version)) return {};
        if (version < 3) {
            std::uint64_t defined = 0;
            if (!in.skip(2) || !in.number(1, defined) || defined == 0 || !in.number(4, size)) return {};
            if (size >= 0x80000000u) return {};  // negative: no value
        } else {
            std::uint64_t flags = 0;
            if (!in.number(1, flags) || (flags & 0x10) || !(flags & 0x20) || !in.number(4, size)) return {};
        }
    } else if (old_fill == nullptr || !in.number(4, size)) {
        return {};
    }
    if (size == 0 || size > in.left()) return {};  // no value (one past the message is refused before)
    // HDF5 copies the value at the type's size into each element it fills
    // (H5D__fill_init), and H5Pset_fill_value converts a writer's value to
    // the dataset's type.
    const TypeNode& t = decoded.node(top);
    if (size != t.size)
        return "has a fill value of " + std::to_string(size) + " bytes for a datatype of " + std::to_string(t.size);
    // Converted when the creation properties are asked for (H5T__conv_vlen,
    // H5HG_read), through each reference the value holds.
    if (!t.holds_vlen) return {};
    std::vector<VlenReference> references;
    std::string why;
    if (!find_references(decoded, top, 0, in.at(), size, lay, references, why)) return why;
    return vlen_fill_references_refusal(file, lay, references);
}

}  // namespace kolt::h5::raw
