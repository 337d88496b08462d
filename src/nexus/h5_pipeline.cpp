// Filtered chunks, bounded by what the file stores.
//
// HDF5 unpacks a chunk stage by stage and trusts what each stage gives: its
// deflate filter grows its output for as long as the stream gives more, its
// szip filter takes the size its data begin with, its n-bit and scale-offset
// decoders read the packed bits of every value the parameters declare
// whatever the stage was given, and the chunk is finally copied out of the
// last stage's output at the chunk's size, shorter or not. So before a
// chunked dataset is read:
// - only filters whose output can be bounded are taken: deflate, shuffle,
//   Fletcher-32, n-bit, scale-offset and szip (filter_refusal);
// - each stored chunk is unpacked here, stage by stage (the stages its filter
//   mask skips left out), within the sizes the next stage takes, and must
//   come to exactly the stored form of a chunk: a deflate or szip stage gives
//   exactly what the next stage takes, an n-bit or scale-offset stage is
//   given all that its decoder reads and no more than its encoder writes, a
//   shuffle stage is undone on the bytes, Fletcher-32 takes its 4 bytes
//   (filtered_chunks_refusal);
// - szip's parameters must be ones HDF5 writes before libaec is given them;
// - an n-bit or scale-offset stage that passes the type through gives HDF5's
//   whole buffer, not its data: where a deflate stage before it left the
//   buffer larger than the data, a shuffle or Fletcher-32 stage after it
//   would work on the wrong size, and HDF5 reads other values than those
//   written (or none). The sizes HDF5 works with are followed alongside the
//   data's, and such a chunk is refused;
// - a stage that keeps only some bits of each value, given bytes that a
//   stage before it changed, and bytes that szip leaves unwritten read by a
//   later stage, give other values than were written: refused as well. A
//   decimal scale-offset stage is the exception, chunk by chunk: a chunk
//   whose header keeps every bit of the type holds the bytes it was given
//   whole, and is read (where HDF5 reads such chunks at all: from 1.14.4 on
//   it refuses them, though its encoder still writes them).
#include <zlib.h>

// libaec's szlib.h declares C functions without saying so to C++.
extern "C" {
#include <szlib.h>
}

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include <kolt/nexus/hdf5/h5_checks.hpp>
#include <kolt/nexus/hdf5/h5_file_bytes.hpp>

namespace kolt::h5 {

namespace {

// Largest input of a deflate or szip stage whose output is at most `bytes`:
// the output, and room for a stage that stores incompressible data a little
// larger.
std::uint64_t stage_cap(std::uint64_t bytes) { return bytes + bytes / 256 + 1024; }

// Little-endian 32-bit value.
std::uint64_t le32(const unsigned char* p) { return raw::decode(p, 4); }

struct Filter {
    H5Z_filter_t id = -1;
    std::vector<unsigned> values;
    std::string name;
};

// The filters of a pipeline in the order they were applied when writing.
std::optional<std::vector<Filter>> filters_of(hid_t create) {
    const int n = H5Pget_nfilters(create);
    if (n < 0) return std::nullopt;
    std::vector<Filter> out(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        Filter& f = out[static_cast<std::size_t>(i)];
        unsigned flags = 0, config = 0;
        // As many parameters as any of the filters taken has (n-bit: 256).
        std::size_t count = 256;
        f.values.assign(count, 0);
        char name[64] = {};
        f.id = H5Pget_filter2(create, static_cast<unsigned>(i), &flags, &count, f.values.data(), sizeof name, name,
                              &config);
        if (f.id < 0 || count > 256) return std::nullopt;
        f.values.resize(count);
        f.name = name;
    }
    return out;
}

std::string filter_words(const Filter& f) {
    std::string w = "filter " + std::to_string(f.id);
    if (!f.name.empty()) w += " (" + f.name + ")";
    return w;
}

}  // namespace

// The deflate stage's bound, shared with the heap walks (h5_file_bytes.hpp).
raw::Inflated raw::inflate_capped(const std::vector<unsigned char>& in, std::uint64_t cap,
                                  std::vector<unsigned char>* out) {
    raw::Inflated r;
    if (in.size() > UINT32_MAX) return r;
    cap = std::min<std::uint64_t>(cap, UINT32_MAX - 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return r;
    z.next_in = const_cast<unsigned char*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    unsigned char counted[1 << 16];
    // One byte beyond the cap tells a stream that gives more.
    const std::uint64_t room = cap + 1;
    try {
        if (out != nullptr)
            out->resize(static_cast<std::size_t>(
                std::min<std::uint64_t>(room, std::max<std::uint64_t>(std::uint64_t{in.size()} * 4, 4096))));
        for (;;) {
            if (out != nullptr) {
                z.next_out = out->data() + z.total_out;
                z.avail_out = static_cast<uInt>(out->size() - z.total_out);
            } else {
                z.next_out = counted;
                z.avail_out = static_cast<uInt>(std::min<std::uint64_t>(sizeof counted, room - z.total_out));
            }
            const int st = inflate(&z, Z_SYNC_FLUSH);
            if (z.total_out > cap) {
                r.end = raw::Inflated::End::beyond;
                break;
            }
            if (st == Z_STREAM_END) {
                r.end = raw::Inflated::End::whole;
                r.size = z.total_out;
                break;
            }
            if (st != Z_OK || z.avail_out != 0) break;  // damaged, or the input ends before the stream
            if (out != nullptr)
                out->resize(static_cast<std::size_t>(std::min<std::uint64_t>(room, std::uint64_t{out->size()} * 2)));
        }
        if (r.end == raw::Inflated::End::whole && out != nullptr) out->resize(static_cast<std::size_t>(r.size));
    } catch (...) {
        r.end = raw::Inflated::End::damaged;
    }
    inflateEnd(&z);
    return r;
}

std::string filter_refusal(const Dataset& ds, const ChunkGrid& g) {
    if (!g.chunked) return {};
    Plist create(H5Dget_create_plist(ds.get()));
    const auto filters = create ? filters_of(create.get()) : std::nullopt;
    if (!filters) return "has a filter pipeline that cannot be read";
    if (filters->size() > 32) return "has a filter pipeline that cannot be read";
    for (const Filter& f : *filters) {
        switch (f.id) {
            case H5Z_FILTER_DEFLATE:
            case H5Z_FILTER_SHUFFLE:
            case H5Z_FILTER_FLETCHER32:
            case H5Z_FILTER_NBIT:
            case H5Z_FILTER_SCALEOFFSET:
            case H5Z_FILTER_SZIP:
                // Their parameters are checked with each chunk, for the
                // stages applied to it (a writer leaves out, chunk by chunk,
                // an optional stage that does not apply to the type).
                break;
            default:
                return "is stored through " + filter_words(f) + ", whose output cannot be bounded";
        }
    }
    return {};
}

namespace {

// Sizes a stage may give or take: lo to hi bytes.
struct Span {
    std::uint64_t lo = 0, hi = 0;
    bool holds(std::uint64_t n) const { return n >= lo && n <= hi; }
};

std::string bytes_words(const Span& s) {
    return s.lo == s.hi ? std::to_string(s.lo) : std::to_string(s.lo) + " to " + std::to_string(s.hi);
}

// The unpacking of the chunks of one dataset.
class ChunkPipeline {
public:
    ChunkPipeline(const std::vector<Filter>& filters, const ChunkGrid& g) : filters_(filters), g_(g) {}

    // Why the chunk (its stored bytes, its filter mask) does not unpack to
    // exactly the stored form of a chunk; empty when it does.
    std::string refusal(std::vector<unsigned char>& bytes, std::uint32_t mask);

private:
    bool applied(std::size_t i) const { return (mask_ >> i & 1u) == 0; }
    // A stage would give more than the next one takes.
    std::string beyond() const { return "has a chunk that unpacks beyond its " + std::to_string(g_.bytes) + " bytes"; }
    // Input sizes of each stage, from the chunk's size back to the stored
    // bytes (takes_[i]: what stage i is given when reading); empty when the
    // parameters of a stage applied to the chunk cannot describe its chunks.
    std::string spans();
    // Whether a stage read after stage i (a lower index) needs its bytes.
    bool bytes_needed_after(std::size_t i) const;
    std::string nbit_span(const Filter& f, const Span& out, Span& in, std::uint64_t& bits) const;
    std::string scaleoffset_span(const Filter& f, const Span& out, Span& in, bool& through) const;
    std::string unshuffle(const Filter& f, std::vector<unsigned char>& bytes);
    std::string szip(const Filter& f, std::vector<unsigned char>& bytes, const Span& out, bool keep);

    const std::vector<Filter>& filters_;
    const ChunkGrid& g_;
    std::uint32_t mask_ = 0;
    bool spans_known_ = false;  // spans() made for mask_
    std::vector<Span> gives_, takes_;
    std::vector<std::uint64_t> nbit_bits_;
    std::vector<char> through_;
    // A decimal scale-offset stage given bytes that a stage before it
    // changed: only its chunks that keep every bit are read.
    std::vector<char> whole_only_;
    std::vector<unsigned char> scratch_;
};

// HDF5 reads the chunk at the wrong size (other values, or none).
constexpr const char* misread = "is stored through a filter pipeline that HDF5 does not read back as written";
// HDF5 reads the chunk without a fault, as other values than were written.
constexpr const char* reads_other_values =
    "is stored through a filter pipeline that HDF5 reads back as other values than were written";

// The version of the HDF5 library run (major, minor, release).
std::tuple<unsigned, unsigned, unsigned> hdf5_version() {
    static const auto version = [] {
        unsigned major = 0, minor = 0, release = 0;
        H5get_libversion(&major, &minor, &release);
        return std::make_tuple(major, minor, release);
    }();
    return version;
}

// The version of the HDF5 library run, as "1.14.5".
std::string hdf5_version_words() {
    const auto [major, minor, release] = hdf5_version();
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release);
}

// Whether the HDF5 library run reads a scale-offset chunk whose header keeps
// every bit of the type: up to 1.14.3 its decoder copies the values out
// whole; from 1.14.4 on it refuses a header of as many bits as the type
// holds ("minimum number of bits exceeds size of type") before it gets to
// them, and the read fails.
bool hdf5_reads_whole_scaleoffset_chunks() { return hdf5_version() < std::make_tuple(1u, 14u, 4u); }

std::string stage_words(const Filter& f) {
    switch (f.id) {
        case H5Z_FILTER_NBIT:
            return "n-bit";
        case H5Z_FILTER_SCALEOFFSET:
            return "scale-offset";
        case H5Z_FILTER_SZIP:
            return "szip";
        case H5Z_FILTER_DEFLATE:
            return "deflate";
        case H5Z_FILTER_SHUFFLE:
            return "shuffle";
        default:
            return "Fletcher-32";
    }
}

std::string ChunkPipeline::nbit_span(const Filter& f, const Span& out, Span& in, std::uint64_t& bits) const {
    const std::vector<unsigned>& v = f.values;
    const std::string bad = "is stored through " + filter_words(f) + " with parameters beyond its chunks";
    // HDF5 checks the count first, then passes the data through when the
    // second value says that the type needs no packing.
    if (v.size() < 2 || v[0] != v.size()) return bad;
    if (v[1] != 0) {
        in = out;
        bits = 0;
        return {};
    }
    // Packed values of a plain number type: count, flag, values, class
    // (1: atomic), size, order, precision, offset.
    if (v.size() < 8 || v[3] != 1) return bad;
    const std::uint64_t values = v[2], size = v[4], precision = v[6], offset = v[7];
    std::uint64_t unpacked = 0;
    if (values != g_.cells || size == 0 || v[5] > 1 || precision == 0 || precision + offset > size * 8 ||
        __builtin_mul_overflow(values, size, &unpacked) || unpacked > UINT32_MAX || !out.holds(unpacked))
        return bad;
    bits = values * precision;
    // The decoder reads the bytes that hold the bits of every value; the
    // encoder writes those and one byte more (or the last partial byte).
    in = {(bits + 7) / 8, bits / 8 + 1};
    return {};
}

std::string ChunkPipeline::scaleoffset_span(const Filter& f, const Span& out, Span& in, bool& through) const {
    const std::vector<unsigned>& v = f.values;
    const std::string bad = "is stored through " + filter_words(f) + " with parameters beyond its chunks";
    // scale type, scale factor, values, class (0 integer, 1 float), size,
    // sign, order, fill value given, ...: 20 values.
    if (v.size() != 20) return bad;
    const unsigned type = v[0], cls = v[3], size = v[4];
    const int factor = static_cast<int>(v[1]);
    if (cls > 1 || v[2] != g_.cells) return bad;
    if (cls == 0 && !(size == 1 || size == 2 || size == 4 || size == 8)) return bad;
    if (cls == 1 && !(size == 4 || size == 8)) return bad;
    if (cls == 1 && type != 0) return bad;  // only the decimal scale is implemented
    if (cls == 0 && type != 2) return bad;
    if (cls == 0 && factor > static_cast<int>(size * 8)) return bad;
    std::uint64_t unpacked = 0;
    if (__builtin_mul_overflow(std::uint64_t{v[2]}, std::uint64_t{size}, &unpacked) || unpacked > UINT32_MAX)
        return bad;
    // Integers at full precision are passed through.
    through = cls == 0 && factor == static_cast<int>(size * 8);
    if (through) {
        in = out;
        return {};
    }
    if (!out.holds(unpacked)) return bad;
    // A header of 21 bytes (bits per value, the minimum), then the packed
    // bits, as the header says.
    in = {21, 21 + unpacked + 1};
    return {};
}

// The parameter of szip (options, pixels per block, bits per pixel, pixels per
// scanline) that no HDF5 writer stores, in words ("0 pixels per block");
// empty when there is none. HDF5 writes an even block of 2 to 32 pixels, the
// bits of values of at most 24 bits, or of 32 or 64, and a scanline of 1 to
// 128 blocks; libaec divides by, allocates for and walks by them unchecked.
std::string szip_parameter_words(const std::vector<unsigned>& v) {
    const unsigned block = v[1], bits = v[2], scanline = v[3];
    if (block < 2 || block > 32 || block % 2 != 0) return std::to_string(block) + " pixels per block";
    if ((bits < 1 || bits > 24) && bits != 32 && bits != 64) return std::to_string(bits) + " bits per pixel";
    if (scanline < block || scanline > block * 128) return std::to_string(scanline) + " pixels per scanline";
    return {};
}

// Whether a stage applied when writing keeps only some bits of each value
// it is given: n-bit that packs, scale-offset with a decimal scale or with a
// fixed number of bits below the integer's (automatic bits keep every bit of
// any bytes), szip of other than 8, 16, 32 or 64 bits per pixel (libaec
// keeps that many bits of each 1-, 2- or 4-byte sample; HDF5 takes them
// from the type's precision).
bool keeps_some_bits(const Filter& f, bool through) {
    switch (f.id) {
        case H5Z_FILTER_NBIT:
            return !through;
        case H5Z_FILTER_SCALEOFFSET:
            return !through && (f.values[3] == 1 || f.values[1] != 0);
        case H5Z_FILTER_SZIP: {
            const unsigned bits = f.values[2];
            return bits != 8 && bits != 16 && bits != 32 && bits != 64;
        }
        default:
            return false;
    }
}

// Whether a stage applied when writing gives the bytes it is given, when
// it is given `bytes` bytes: n-bit and scale-offset passing the type
// through, shuffle of 1-byte elements or of at most one element (HDF5's
// shuffle filter leaves such buffers as they are, as it does when reading
// them back).
bool leaves_bytes(const Filter& f, bool through, std::uint64_t bytes) {
    switch (f.id) {
        case H5Z_FILTER_NBIT:
        case H5Z_FILTER_SCALEOFFSET:
            return through;
        case H5Z_FILTER_SHUFFLE:
            return f.values[0] == 1 || bytes / f.values[0] <= 1;
        default:
            return false;
    }
}

// The bytes libaec writes at a time when it unpacks szip data of `bits` per
// pixel: 32- and 64-bit pixels are coded as bytes and put back together by
// whole words, other pixels are samples of 1, 2 or 4 bytes.
std::uint64_t szip_unit(unsigned bits) {
    if (bits == 32 || bits == 64) return bits / 8;
    return bits <= 8 ? 1 : bits <= 16 ? 2 : 4;
}

bool ChunkPipeline::bytes_needed_after(std::size_t i) const {
    for (std::size_t j = 0; j < i; ++j)
        if (applied(j) && (filters_[j].id == H5Z_FILTER_DEFLATE || filters_[j].id == H5Z_FILTER_SZIP ||
                           (filters_[j].id == H5Z_FILTER_SCALEOFFSET && !through_[j])))
            return true;
    return false;
}

std::string ChunkPipeline::spans() {
    const std::size_t n = filters_.size();
    gives_.assign(n, {});
    takes_.assign(n, {});
    nbit_bits_.assign(n, 0);
    through_.assign(n, 0);
    whole_only_.assign(n, 0);
    Span out{g_.bytes, g_.most_bytes};  // what the stage being looked at must give
    for (std::size_t i = 0; i < n; ++i) {
        const Filter& f = filters_[i];
        gives_[i] = out;
        Span in = out;
        if (applied(i)) {
            switch (f.id) {
                case H5Z_FILTER_SHUFFLE:
                    if (f.values.size() != 1 || f.values[0] == 0)
                        return "is stored through " + filter_words(f) + " with parameters beyond its chunks";
                    break;
                case H5Z_FILTER_FLETCHER32:
                    in = {out.lo + 4, out.hi + 4};
                    break;
                case H5Z_FILTER_DEFLATE:
                    in = {1, stage_cap(out.hi)};
                    break;
                case H5Z_FILTER_SZIP:
                    if (f.values.size() != 4)
                        return "is stored through " + filter_words(f) + " with parameters beyond its chunks";
                    if (std::string what = szip_parameter_words(f.values); !what.empty())
                        return "is stored through " + filter_words(f) + " with " + what;
                    in = {5, stage_cap(out.hi) + 4};
                    break;
                case H5Z_FILTER_NBIT:
                    if (std::string why = nbit_span(f, out, in, nbit_bits_[i]); !why.empty()) return why;
                    through_[i] = nbit_bits_[i] == 0;
                    break;
                case H5Z_FILTER_SCALEOFFSET: {
                    bool through = false;
                    if (std::string why = scaleoffset_span(f, out, in, through); !why.empty()) return why;
                    through_[i] = through;
                    break;
                }
                default:
                    return "is stored through " + filter_words(f) + ", whose output cannot be bounded";
            }
        }
        takes_[i] = in;
        out = in;
    }
    // A stage that keeps only some bits of each value loses nothing of the
    // values themselves, but given other bytes (a stage before it changed
    // them) it drops bits HDF5 never gets back, for all but exceptional data
    // (chunks of zeros): the pipeline is refused whatever the chunk holds.
    // But for a decimal scale-offset stage, whose chunks each say how many
    // bits they keep: those that keep all of them hold the bytes whole, and
    // only the others are refused (refusal).
    bool values = true;  // the stages applied so far leave the values' bytes as they are
    for (std::size_t i = 0; i < n; ++i) {
        if (!applied(i)) continue;
        const Filter& f = filters_[i];
        if (!values && keeps_some_bits(f, through_[i] != 0)) {
            if (f.id != H5Z_FILTER_SCALEOFFSET || f.values[3] != 1) return reads_other_values;
            whole_only_[i] = 1;
        }
        // While the stages before leave the values as they are, a stage is
        // given the chunk's whole buffer when writing: the chunk's bytes.
        values = values && leaves_bytes(f, through_[i] != 0, g_.bytes);
    }
    return {};
}

std::string ChunkPipeline::unshuffle(const Filter& f, std::vector<unsigned char>& bytes) {
    const std::size_t type = f.values[0], count = bytes.size() / type;
    if (type <= 1 || count <= 1) return {};
    try {
        scratch_.resize(bytes.size());
    } catch (...) {
        return cannot_be_read;
    }
    raw::unshuffle_into(bytes, type, scratch_);
    bytes.swap(scratch_);
    return {};
}

std::string ChunkPipeline::szip(const Filter& f, std::vector<unsigned char>& bytes, const Span& out, bool keep) {
    // The size the data unpack into, then the data.
    const std::uint64_t declared = le32(bytes.data());
    // Fewer bytes than the next stage takes are refused by that stage.
    if (declared > out.hi) return beyond();
    SZ_com_t p{};
    p.options_mask = static_cast<int>(f.values[0]);
    p.pixels_per_block = static_cast<int>(f.values[1]);
    p.bits_per_pixel = static_cast<int>(f.values[2]);
    p.pixels_per_scanline = static_cast<int>(f.values[3]);
    try {
        scratch_.resize(static_cast<std::size_t>(declared));
    } catch (...) {
        return cannot_be_read;
    }
    std::size_t given = scratch_.size();
    if (SZ_BufftoBuffDecompress(scratch_.data(), &given, bytes.data() + 4, bytes.size() - 4, &p) != SZ_OK)
        return "has a chunk whose szip data cannot be unpacked";
    if (given != declared)
        return "has a chunk that unpacks to " + std::to_string(given) + " bytes where its szip data declare " +
               std::to_string(declared);
    if (keep) bytes.swap(scratch_);
    return {};
}

std::string ChunkPipeline::refusal(std::vector<unsigned char>& bytes, std::uint32_t mask) {
    // The sizes depend on the stages applied alone: made again only when the
    // chunk's mask differs from the last one's.
    if (!spans_known_ || mask != mask_) {
        mask_ = mask;
        if (std::string why = spans(); !why.empty()) return why;
        spans_known_ = true;
    }
    const auto unpacks_to = [&](std::uint64_t n, const Span& s) {
        return "has a chunk that unpacks to " + std::to_string(n) + " bytes where its chunks hold " + bytes_words(s);
    };
    std::uint64_t size = bytes.size();
    bool have_bytes = true;  // bytes hold the stage's input (else only its size is known)
    // The sizes HDF5 itself works with, both the stored size at first: the
    // size it takes a stage's output to be, and the size of the buffer that
    // holds it (never less). A stage that passes the type through gives the
    // whole buffer, which a deflate stage before it makes larger than its
    // data; the shuffle and Fletcher-32 stages after it then work on HDF5's
    // size, not the data's. The other stages take the size from their data
    // (deflate and szip stop where their data end) and give exactly it.
    std::uint64_t hdf5_size = size, hdf5_buffer = size;
    // Bytes at the end of the data that HDF5 leaves as they were in its new
    // buffer: libaec writes whole samples or words of szip data only, and
    // reports the size declared all the same. A stage that reads them
    // (anything but an n-bit or scale-offset decoder whose values end
    // before them, or a shuffle that leaves them at the end) gives HDF5
    // other values than were written.
    std::uint64_t unwritten = 0;
    // The n-bit or scale-offset stage whose packed bits were left unread
    // (have_bytes false after it).
    std::size_t packer = 0;
    for (std::size_t k = filters_.size(); k > 0; --k) {
        const std::size_t i = k - 1;
        if (!applied(i)) continue;
        const Filter& f = filters_[i];
        const Span& in = takes_[i];
        const Span& out = gives_[i];
        const bool keep = bytes_needed_after(i);
        if (!in.holds(size)) {
            switch (f.id) {
                case H5Z_FILTER_NBIT:
                case H5Z_FILTER_SCALEOFFSET:
                    if (through_[i]) break;
                    return "has " + std::string(f.id == H5Z_FILTER_NBIT ? "an " : "a ") + stage_words(f) +
                           " chunk of " + std::to_string(size) + " bytes, " +
                           (size < in.lo ? "fewer than the " + std::to_string(in.lo) + " its values need"
                                         : "more than the " + std::to_string(in.hi) + " its values take");
                case H5Z_FILTER_DEFLATE:
                case H5Z_FILTER_SZIP:
                    if (size > in.hi)
                        return "has a chunk of " + std::to_string(size) + " bytes, more than " + stage_words(f) +
                               " data of its " + std::to_string(g_.bytes) + " bytes take";
                    return "has a chunk of " + std::to_string(size) + " bytes, too short for its " + stage_words(f) +
                           " stage";
                default:
                    break;
            }
            // The stored chunk itself, or a stage given the wrong size.
            return unpacks_to(size, in);
        }
        const bool reads_bytes = f.id == H5Z_FILTER_DEFLATE || f.id == H5Z_FILTER_SZIP ||
                                 (f.id == H5Z_FILTER_SCALEOFFSET && !through_[i]) ||
                                 (f.id == H5Z_FILTER_SHUFFLE && keep);
        // Bytes that an n-bit or scale-offset stage packed as values when
        // they were another stage's output: HDF5 packs as many values as the
        // chunk holds, whatever that output's size, and reads it back as
        // written only where that output was the values' size and no bit of
        // it was dropped, which the packed bits do not show.
        if (reads_bytes && !have_bytes)
            return "is stored through " + stage_words(filters_[packer]) + " packing given the output of " +
                   stage_words(f) + ", not the values";
        if (unwritten != 0 && (f.id == H5Z_FILTER_FLETCHER32 || f.id == H5Z_FILTER_DEFLATE ||
                               f.id == H5Z_FILTER_SZIP || (f.id == H5Z_FILTER_NBIT && !through_[i] &&
                                                           size - unwritten < (nbit_bits_[i] + 7) / 8)))
            return reads_other_values;
        switch (f.id) {
            case H5Z_FILTER_FLETCHER32:
                // HDF5 would take the checksum from elsewhere.
                if (hdf5_size != size) return misread;
                hdf5_size -= 4;
                size -= 4;
                if (have_bytes) bytes.resize(static_cast<std::size_t>(size));
                break;
            case H5Z_FILTER_SHUFFLE: {
                // Undone on whole elements only, and only when there are
                // several: the data come out alike when HDF5's size holds as
                // many elements as the data.
                const std::uint64_t type = f.values[0];
                const bool undone = type > 1 && size / type > 1, hdf5_undone = type > 1 && hdf5_size / type > 1;
                if ((undone || hdf5_undone) && size / type != hdf5_size / type) return misread;
                if (undone && unwritten > size % type) return reads_other_values;
                if (hdf5_undone) hdf5_buffer = hdf5_size;
                if (keep)
                    if (std::string why = unshuffle(f, bytes); !why.empty()) return why;
                break;
            }
            case H5Z_FILTER_DEFLATE: {
                const raw::Inflated r = raw::inflate_capped(bytes, out.hi, keep ? &scratch_ : nullptr);
                if (r.end == raw::Inflated::End::beyond) return beyond();
                if (r.end == raw::Inflated::End::damaged) return "has a chunk whose deflate stream is damaged or cut short";
                // Fewer bytes than the next stage takes are refused by that
                // stage (or as the chunk, after the last one).
                size = r.size;
                // HDF5 starts its output at its buffer (not empty: it holds
                // at least this stage's input) and doubles it until the data
                // fit (zlib ends the stream also when they fill it exactly).
                hdf5_size = r.size;
                // HDF5 starts from no buffer at all (its allocation of 0
                // bytes gives none) and fails.
                if (hdf5_buffer == 0) return misread;
                while (hdf5_buffer < r.size) hdf5_buffer *= 2;
                if (keep) bytes.swap(scratch_);
                have_bytes = keep;
                break;
            }
            case H5Z_FILTER_SZIP:
                size = le32(bytes.data());
                if (std::string why = szip(f, bytes, out, keep); !why.empty()) return why;
                unwritten = size % szip_unit(f.values[2]);
                hdf5_size = hdf5_buffer = size;
                have_bytes = keep;
                break;
            case H5Z_FILTER_NBIT:
                if (through_[i]) {
                    hdf5_size = hdf5_buffer;
                    break;
                }
                size = std::uint64_t{f.values[2]} * f.values[4];  // within `out`, as its parameters say
                hdf5_size = hdf5_buffer = size;
                have_bytes = false;
                packer = i;
                unwritten = 0;
                break;
            case H5Z_FILTER_SCALEOFFSET: {
                if (through_[i]) {
                    hdf5_size = hdf5_buffer;
                    break;
                }
                // Bits per value as the header gives them: all of a value,
                // or fewer packed after the header.
                const std::uint64_t minbits = le32(bytes.data()), values = f.values[2], vsize = f.values[4];
                if (minbits > vsize * 8)
                    return "has a scale-offset chunk whose values take more bits than their type holds";
                const std::uint64_t packed = values * minbits;
                const bool whole = minbits == vsize * 8;
                const Span need = whole ? Span{21 + values * vsize, 21 + values * vsize}
                                        : Span{21 + (packed + 7) / 8, 22 + packed / 8};
                if (!need.holds(size))
                    return "has a scale-offset chunk of " + std::to_string(size) + " bytes, " +
                           (size < need.lo ? "fewer than the " + std::to_string(need.lo) + " its values need"
                                           : "more than the " + std::to_string(need.hi) + " its values take");
                if (size - unwritten < need.lo) return reads_other_values;
                // Given other bytes than the values, the bits it dropped are
                // lost.
                if (whole_only_[i] && !whole) return reads_other_values;
                if (whole && !hdf5_reads_whole_scaleoffset_chunks())
                    return "has a scale-offset chunk that keeps its values whole, which HDF5 " +
                           hdf5_version_words() + " does not read";
                unwritten = 0;
                size = values * vsize;
                hdf5_size = hdf5_buffer = size;
                if (whole && keep) {
                    // The values as they are after the header, in the order
                    // of the machine that wrote them, which HDF5 turns to
                    // the type's.
                    bytes.erase(bytes.begin(), bytes.begin() + 21);
                    bytes.resize(static_cast<std::size_t>(size));
                    const bool big = f.values[6] == 1;
                    if (big == (std::endian::native == std::endian::little))
                        for (std::size_t at = 0; at < bytes.size(); at += vsize)
                            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                         bytes.begin() + static_cast<std::ptrdiff_t>(at + vsize));
                } else {
                    have_bytes = false;
                    packer = i;
                }
                break;
            }
            default:
                return "is stored through " + filter_words(f) + ", whose output cannot be bounded";
        }
    }
    if (!g_.stored_form(size)) return unpacks_to(size, Span{g_.bytes, g_.bytes});
    if (unwritten != 0) return reads_other_values;
    return {};
}

}  // namespace

std::string filtered_chunks_refusal(const Dataset& ds, const ChunkGrid& g) {
    if (!g.chunked || g.grid == 0) return {};
    Plist create(H5Dget_create_plist(ds.get()));
    const auto filters = create ? filters_of(create.get()) : std::nullopt;
    if (!filters || filters->size() > 32) return "has a filter pipeline that cannot be read";
    if (filters->empty()) return {};
    ChunkPipeline pipeline(*filters, g);
    // Chunks that reach past the extents may be stored unfiltered, whole.
    unsigned opts = 0;
    const bool raw_edges =
        H5Pget_chunk_opts(create.get(), &opts) >= 0 && (opts & H5D_CHUNK_DONT_FILTER_PARTIAL_CHUNKS) != 0;
    const auto partial = [&](const std::vector<hsize_t>& origin) {
        for (std::size_t d = 0; d < origin.size(); ++d)
            if (g.dims[d] - origin[d] < g.chunk[d]) return true;
        return false;
    };
    std::vector<unsigned char> bytes;
    return g.each_stored(ds, [&](const std::vector<hsize_t>& origin, hsize_t stored) -> std::string {
        if (stored > g.file_size) return "has a chunk larger than the file";
        if (raw_edges && partial(origin))
            return g.stored_form(stored) ? std::string()
                                     : "has an unfiltered edge chunk of " + std::to_string(stored) +
                                           " bytes where its chunks hold " + std::to_string(g.bytes);
        std::uint32_t mask = 0;
        try {
            bytes.resize(static_cast<std::size_t>(stored));
        } catch (...) {
            return cannot_be_read;
        }
        if (H5Dread_chunk(ds.get(), H5P_DEFAULT, origin.data(), &mask, bytes.data()) < 0) return cannot_be_read;
        return pipeline.refusal(bytes, mask);
    });
}

}  // namespace kolt::h5
