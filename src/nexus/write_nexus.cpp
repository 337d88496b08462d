#include <kolt/nexus/write_nexus.hpp>

#include <sys/types.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/core/replace_file.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/instrument/instrument.hpp>
#include <kolt/nexus/hdf5/h5_read.hpp>

namespace kolt {

namespace {

NexusWriterSeams seams;

NexusWriterSeams::DeflateInfo query_deflate() {
    if (seams.deflate_probe) return seams.deflate_probe();
    NexusWriterSeams::DeflateInfo info;
    info.available = H5Zfilter_avail(H5Z_FILTER_DEFLATE) > 0;
    if (info.available && H5Zget_filter_info(H5Z_FILTER_DEFLATE, &info.config) < 0) info.config = 0;
    return info;
}

// The deflate filter must be there and able to encode and decode.
bool deflate_ready(const std::string& proc) {
    const auto info = query_deflate();
    if (!info.available) {
        set_nexus_error(proc + ": gzip filter not available.");
        return false;
    }
    if (info.config != (H5Z_FILTER_CONFIG_ENCODE_ENABLED | H5Z_FILTER_CONFIG_DECODE_ENABLED)) {
        set_nexus_error(proc + ": gzip filter not available for encoding and decoding.");
        return false;
    }
    return true;
}

// True when the target is the file the record was read from.
bool is_source_file(const std::string& target, const NexusType& scan) {
    const std::string source(trim(scan.filename));
    if (source.empty()) return false;
    return same_file(target, source);
}

bool is_tk1(std::string_view name) { return lower_case(name).find("tk1") != std::string::npos; }

// A data ordering worth storing: the reader takes a file without one as
// "unknown", so neither a blank one nor "unknown" itself is written.
bool storable_ordering(std::string_view ordering) {
    const std::string o = lower_case(trim_both(ordering));
    return !o.empty() && o != "unknown";
}

std::size_t size_of(std::int32_t n) { return static_cast<std::size_t>(std::max<std::int32_t>(0, n)); }

// Builds one NeXus file under a temporary name next to the target and puts
// it in place only when every step succeeded. Each HDF5 call is one step;
// the first failing step is reported and every later call does nothing.
class FileBuilder {
public:
    FileBuilder(std::string proc, std::string target) : proc_(std::move(proc)), target_(std::move(target)) {}
    ~FileBuilder() { discard(); }
    FileBuilder(const FileBuilder&) = delete;
    FileBuilder& operator=(const FileBuilder&) = delete;

    // expected_bytes: about how large the file will be (its counts).
    bool create(std::size_t expected_bytes) {
        // The temporary file is made (exclusively) by ReplaceFile; HDF5 builds
        // the file in memory and write_image writes it there: closing an HDF5
        // file whose flush failed leaves its identifier open, and the library's
        // own shutdown then fails on it. The memory grows in steps of a quarter
        // of the expected size, so that a large file is not copied over and
        // over as it grows.
        if (!step(temp_.create(target_), "the file")) return false;
        const std::size_t increment = std::max<std::size_t>(std::size_t{1} << 20, expected_bytes / 4);
        h5::Plist fapl(H5Pcreate(H5P_FILE_ACCESS));
        if (!step(fapl.valid(), "the file") || !step(H5Pset_fapl_core(fapl.get(), increment, false) >= 0, "the file"))
            return false;
        // Without a backing store the name only labels the file in memory.
        file_ = h5::File(H5Fcreate(temp_.temporary_path().c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, fapl.get()));
        return step(file_.valid(), "the file") && step(fapl.reset() >= 0, "the file");
    }

    bool group(const std::string& path) {
        if (failed_) return false;
        h5::Group g(H5Gcreate2(file_.get(), path.c_str(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        return step(g.valid(), path) && step(g.reset() >= 0, path);
    }

    bool scalar(const std::string& path, float value) { return one_value(path, H5T_IEEE_F32LE, H5T_NATIVE_FLOAT, &value); }
    bool scalar(const std::string& path, std::int32_t value) {
        return one_value(path, H5T_STD_I32LE, H5T_NATIVE_INT32, &value);
    }

    // A fixed-length string of exactly the text's length without trailing
    // blanks; an empty text is stored as one NUL character.
    bool text(const std::string& path, std::string_view value) {
        if (failed_) return false;
        std::string t(trim(value));
        if (t.empty()) t.assign(1, '\0');
        h5::Type type(H5Tcopy(H5T_C_S1));
        if (!step(type.valid(), path) || !step(H5Tset_size(type.get(), t.size()) >= 0, path)) return false;
        return one_value(path, type.get(), type.get(), t.data()) && step(type.reset() >= 0, path);
    }

    // A one-dimensional dataset of variable-length, null-padded strings.
    bool names(const std::string& path, const std::vector<std::string>& values) {
        if (failed_) return false;
        std::vector<const char*> ptrs;
        for (const auto& v : values) ptrs.push_back(v.c_str());
        h5::Type type(H5Tcopy(H5T_C_S1));
        if (!step(type.valid(), path) || !step(H5Tset_size(type.get(), H5T_VARIABLE) >= 0, path) ||
            !step(H5Tset_strpad(type.get(), H5T_STR_NULLPAD) >= 0, path))
            return false;
        const hsize_t n = values.size();
        h5::Space space(H5Screate_simple(1, &n, nullptr));
        if (!step(space.valid(), path)) return false;
        h5::Dataset ds(H5Dcreate2(file_.get(), path.c_str(), type.get(), space.get(), H5P_DEFAULT, H5P_DEFAULT,
                                  H5P_DEFAULT));
        return step(ds.valid(), path) &&
               (values.empty() ||
                step(H5Dwrite(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, ptrs.data()) >= 0, path)) &&
               step(ds.reset() >= 0, path) && step(space.reset() >= 0, path) && step(type.reset() >= 0, path);
    }

    // A compressed table of 32-bit floats, dims (rows, cols) as stored, chunks
    // (1, min(chunk_cols, cols)); data holds rows * cols values, the last
    // stored dimension fastest.
    bool float_table(const std::string& path, hsize_t rows, hsize_t cols, hsize_t chunk_cols, const float* data) {
        if (failed_) return false;
        const std::array<hsize_t, 2> dims{rows, cols};
        const std::array<hsize_t, 2> chunk{1, std::min(chunk_cols, cols)};
        h5::Dataset ds = create(path, H5T_IEEE_F32LE, dims.data(), chunk.data(), 2);
        if (!ds) return false;
        if (rows > 0 && cols > 0 &&
            !step(H5Dwrite(ds.get(), H5T_NATIVE_FLOAT, H5S_ALL, H5S_ALL, H5P_DEFAULT, data) >= 0, path))
            return false;
        return step(ds.reset() >= 0, path);
    }

    // A compressed dataset of 32-bit integers whose last two stored
    // dimensions form one chunk (a detector frame). slab(s) gives the values
    // of slab s (leading indices in stored order, the last one fastest), or
    // nullptr for a slab of zeros. Slabs of zeros are written too, so that
    // every chunk is in the file: the readers take counts with a chunk never
    // written for no measurement.
    bool int_frames(const std::string& path, const std::vector<hsize_t>& dims,
                    const std::function<const std::int32_t*(std::size_t)>& slab) {
        if (failed_) return false;
        const int rank = static_cast<int>(dims.size());
        std::vector<hsize_t> chunk(dims.size(), 1);
        chunk[rank - 2] = dims[rank - 2];
        chunk[rank - 1] = dims[rank - 1];
        h5::Dataset ds = create(path, H5T_STD_I32LE, dims.data(), chunk.data(), rank);
        if (!ds) return false;
        std::size_t nslabs = 1;
        for (int i = 0; i < rank; ++i)
            if (__builtin_mul_overflow(nslabs, dims[i], &nslabs)) return step(false, path);
        nslabs = nslabs == 0 ? 0 : nslabs / (dims[rank - 2] * dims[rank - 1]);
        const hsize_t frame[2] = {dims[rank - 2], dims[rank - 1]};
        h5::Space mem(H5Screate_simple(2, frame, nullptr));
        h5::Space filespace(H5Dget_space(ds.get()));
        if (!step(mem.valid(), path) || !step(filespace.valid(), path)) return false;
        std::vector<hsize_t> start(dims.size(), 0);
        std::vector<std::int32_t> zeros;
        for (std::size_t s = 0; s < nslabs; ++s) {
            const std::int32_t* values = slab(s);
            if (!values) {
                if (zeros.empty()) {
                    try {
                        zeros.assign(frame[0] * frame[1], 0);
                    } catch (...) {
                        return step(false, path);
                    }
                }
                values = zeros.data();
            }
            std::size_t rest = s;
            for (int i = rank - 3; i >= 0; --i) {
                start[i] = rest % dims[i];
                rest /= dims[i];
            }
            if (!step(H5Sselect_hyperslab(filespace.get(), H5S_SELECT_SET, start.data(), nullptr, chunk.data(),
                                          nullptr) >= 0,
                      path) ||
                !step(H5Dwrite(ds.get(), H5T_NATIVE_INT32, mem.get(), filespace.get(), H5P_DEFAULT, values) >= 0,
                      path))
                return false;
        }
        return step(mem.reset() >= 0, path) && step(filespace.reset() >= 0, path) && step(ds.reset() >= 0, path);
    }

    // Writes the file out, closes it and renames it over the target.
    bool commit() {
        if (failed_) return false;
        if (!write_image() || !step(file_.reset() >= 0, "the file")) return false;
        // An injected failure must come before the rename, not after it.
        const bool injected = seams.fail_step > 0 && steps_ + 1 == seams.fail_step;
        return step(!injected && temp_.commit(), "the file");
    }

private:
    // Writes the image of the in-memory file into the temporary file; a
    // failed write is one failed step.
    bool write_image() {
        if (!step(H5Fflush(file_.get(), H5F_SCOPE_LOCAL) >= 0, "the file")) return false;
        const ssize_t size = H5Fget_file_image(file_.get(), nullptr, 0);
        if (!step(size > 0, "the file")) return false;
        std::vector<char> image(static_cast<std::size_t>(size));
        if (!step(H5Fget_file_image(file_.get(), image.data(), image.size()) == size, "the file")) return false;
        return step(temp_.write(image.data(), image.size()), "the file");
    }

    // Counts one HDF5 step; reports the first failure, with the system's
    // reason when the file itself failed (creating, writing or renaming it).
    bool step(bool good, const std::string& what) {
        if (failed_) return false;
        ++steps_;
        if (seams.fail_step > 0 && steps_ == seams.fail_step) good = false;
        if (!good) {
            failed_ = true;
            const int error = temp_.error();
            set_nexus_error(proc_ + ": error writing " + what + " of " + target_ +
                            (error != 0 ? std::string(": ") + std::strerror(error) : std::string()));
        }
        return good;
    }

    // A dataset of one value: rank 1, one element.
    bool one_value(const std::string& path, hid_t file_type, hid_t mem_type, const void* value) {
        if (failed_) return false;
        const hsize_t one = 1;
        h5::Space space(H5Screate_simple(1, &one, nullptr));
        if (!step(space.valid(), path)) return false;
        h5::Dataset ds(
            H5Dcreate2(file_.get(), path.c_str(), file_type, space.get(), H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT));
        return step(ds.valid(), path) &&
               step(H5Dwrite(ds.get(), mem_type, H5S_ALL, H5S_ALL, H5P_DEFAULT, value) >= 0, path) &&
               step(ds.reset() >= 0, path) && step(space.reset() >= 0, path);
    }

    // Creates a chunked dataset with deflate 6 and fill value 0, or an
    // unchunked one when a dimension is empty (no chunk fits it).
    h5::Dataset create(const std::string& path, hid_t type, const hsize_t* dims, const hsize_t* chunk, int rank) {
        const bool empty = std::any_of(dims, dims + rank, [](hsize_t d) { return d == 0; });
        h5::Space space(H5Screate_simple(rank, dims, nullptr));
        h5::Plist dcpl(H5Pcreate(H5P_DATASET_CREATE));
        if (!step(space.valid(), path) || !step(dcpl.valid(), path)) return {};
        if (!empty) {
            const std::int32_t zero = 0;
            if (!step(H5Pset_chunk(dcpl.get(), rank, chunk) >= 0, path) ||
                !step(H5Pset_deflate(dcpl.get(), 6) >= 0, path) ||
                !step(H5Pset_fill_value(dcpl.get(), H5T_NATIVE_INT32, &zero) >= 0, path))
                return {};
        }
        h5::Dataset ds(H5Dcreate2(file_.get(), path.c_str(), type, space.get(), H5P_DEFAULT, dcpl.get(), H5P_DEFAULT));
        if (!step(ds.valid(), path) || !step(space.reset() >= 0, path) || !step(dcpl.reset() >= 0, path)) return {};
        return ds;
    }

    // Removes the temporary file of a write that did not complete.
    void discard() {
        file_.reset();
        temp_.discard();
    }

    std::string proc_;
    std::string target_;
    ReplaceFile temp_;
    h5::File file_;
    bool failed_ = false;
    int steps_ = 0;
};

// What both writers share before the file is built: the library, quiet
// error printing, the deflate filter and the source-file refusal.
bool ready(const std::string& proc, const std::string& target, const NexusType& scan) {
    if (H5open() < 0) {
        set_nexus_error(proc + ": error opening hdf5 library interface");
        return false;
    }
    if (!deflate_ready(proc)) return false;
    if (is_source_file(target, scan)) {
        set_nexus_error(proc + ": refusing to overwrite the scan's own file " + target);
        return false;
    }
    return true;
}

std::string detector_group(const std::string& g, std::string_view name) {
    return g + (is_tk1(name) ? "/Det1" : "/Detector");
}

// The mode code the reader turns back into the record's geometry.
std::int32_t mode_code(std::string_view geometry) {
    const std::string_view g = trim(geometry);
    return g == "NB" ? 0 : g == "4C" ? 1 : g == "MT" ? 2 : -1;
}

// What the record holds: an angle slot, monitor or timef with a value for
// every frame, and the presence flag that says the values are there.
bool holds_angle(const NexusType& scan, bool flag, std::size_t nframes) {
    return flag && scan.angles.extent(0) == std::size_t{n_angle_slots} && scan.angles.extent(1) >= nframes;
}
bool holds_values(const FArray<float, 1>& a, bool flag, std::size_t nframes) {
    return flag && a.extent(0) >= nframes;
}

// The reader fills gamma and nu, and a helixon's 2theta, of a scan without
// scanned variables (is_virtual) without setting their presence flags: such a
// record holds them too.
bool holds_gamma(const NexusType& scan, std::size_t nframes) {
    return holds_angle(scan, scan.is_gamma || scan.is_virtual, nframes);
}
bool holds_nu(const NexusType& scan, std::size_t nframes) {
    return holds_angle(scan, scan.is_nu || scan.is_virtual, nframes);
}
bool holds_2theta(const NexusType& scan, bool helixon, std::size_t nframes) {
    return holds_angle(scan, scan.is_tth || (helixon && scan.is_virtual), nframes);
}

// One z-x frame of a counts array of extents (ez, ex, ...) laid into a frame
// of nz x nx: a pointer into the array when the shapes agree, else the
// overlap copied into buffer; nullptr when the array has no such frame.
const std::int32_t* frame_of(const std::int32_t* frame_start, bool present, std::size_t ez, std::size_t ex,
                             std::size_t nz, std::size_t nx, std::vector<std::int32_t>& buffer) {
    if (!present) return nullptr;
    if (ez == nz && ex == nx) return frame_start;
    buffer.assign(nz * nx, 0);
    for (std::size_t x = 0; x < std::min(ex, nx); ++x)
        std::copy_n(frame_start + x * ez, std::min(ez, nz), buffer.data() + x * nz);
    return buffer.data();
}

void write_whole(const std::string& proc, const std::string& target, const NexusType& scan,
                 const WriteNexusOptions& options) {
    const std::string name(is_blank(scan.instrument_name) ? current_instrm.name.trimmed() : trim(scan.instrument_name));
    const std::string ordering(is_blank(scan.data_ordering) ? current_instrm.data_ordering.trimmed()
                                                             : trim(scan.data_ordering));
    // The reader takes the name of three-dimensional counts from 20
    // characters ending in a NUL: a longer name would read back empty.
    if (!scan.is_counts4d && name.size() >= 20) {
        set_nexus_error(proc + ": instrument name \"" + name + "\" longer than 19 characters, not written to " +
                        target);
        return;
    }
    const bool tk1 = is_tk1(name);
    const bool helixon = lower_case(trim_both(name)) == "helixon";
    std::string g = "entry0/instrument";
    if (scan.is_counts4d) g = lower_case(trim_both(name)) == "tk0" ? "entry0/TK0" : "entry0/TK9";
    const std::string det = detector_group(g, name);
    const std::string scanned = "entry0/data_scan/scanned_variables";
    const std::string detector_data = "entry0/data_scan/detector_data";
    const std::size_t nz = size_of(scan.nz), nx = size_of(scan.nx), nf = size_of(scan.nframes);
    const bool has_2theta = holds_2theta(scan, helixon, nf);

    FileBuilder b(proc, target);
    if (!b.create((scan.counts.size() + scan.counts4d.size()) * sizeof(std::int32_t))) return;
    for (const std::string& path : {std::string("entry0"), g, std::string("entry0/data_scan")})
        if (!b.group(path)) return;
    if (!b.group(det)) return;
    if (tk1 && !b.group(g + "/SingleCrystalSettings")) return;
    for (const std::string& path : {g + "/gamma", g + "/nu", detector_data, scanned, scanned + "/variables_names"})
        if (!b.group(path)) return;

    if (!b.scalar("entry0/wavelength", scan.wavelength) || !b.text(g + "/name", name)) return;
    if (storable_ordering(ordering) && !b.text(det + "/data_ordering", ordering)) return;

    // The geometry, for every instrument; the label only where it is true.
    const std::int32_t mode = mode_code(scan.geometry);
    if (tk1) {
        if (mode == 1 && !b.text(g + "/SingleCrystalSettings/mode_label", "FOURCIRCLE_MODE")) return;
        if (!b.scalar(g + "/SingleCrystalSettings/mode", mode)) return;
    } else if (!b.scalar(g + "/mode", mode)) {
        return;
    }

    // The values of one frame, written only where the record holds them.
    const bool first_frame = scan.angles.extent(0) == std::size_t{n_angle_slots} && scan.angles.extent(1) > 0;
    bool write_gamma = first_frame, write_nu = first_frame;
    bool write_2theta = nf > 0 && has_2theta;
    float value_2theta = write_2theta ? scan.angles(slot_2theta, 0) : 0.f;

    if (options.scan_variables) {
        // One row per variable the record holds, each over every frame.
        struct Variable {
            const char* name;
            const float* values;  // nframes values
            std::size_t stride;
        };
        std::vector<Variable> vars;
        const auto angle = [&](const char* var, bool held, int slot) {
            if (held && nf > 0) vars.push_back({var, &scan.angles(slot, 0), n_angle_slots});
        };
        angle("omega", holds_angle(scan, scan.is_omega, nf), slot_omega);
        angle("gamma", holds_gamma(scan, nf), slot_gamma);
        angle("chi", holds_angle(scan, scan.is_chi, nf), slot_chi);
        angle("phi", holds_angle(scan, scan.is_phi, nf), slot_phi);
        if (holds_values(scan.monitor, scan.is_monitor, nf) && nf > 0)
            vars.push_back({"Monitor1", scan.monitor.data(), 1});
        if (holds_values(scan.timef, scan.is_timef, nf) && nf > 0)
            vars.push_back({"AcquisitionSpy", scan.timef.data(), 1});
        if (write_2theta) vars.push_back({"2theta", &scan.angles(slot_2theta, 0), n_angle_slots});
        std::vector<std::string> names;
        std::vector<float> table(vars.size() * nf);
        for (std::size_t v = 0; v < vars.size(); ++v) {
            names.emplace_back(vars[v].name);
            for (std::size_t f = 0; f < nf; ++f) table[v * nf + f] = vars[v].values[f * vars[v].stride];
        }
        if (!b.names(scanned + "/variables_names/name", names) ||
            !b.float_table(scanned + "/data", vars.size(), nf, 6, table.data()))
            return;
        // The fixed values the reader takes for axes not scanned.
        write_gamma = first_frame && holds_gamma(scan, nf);
        write_nu = first_frame && holds_nu(scan, nf);
        write_2theta = false;
    } else {
        if (!b.scalar(det + "/virtual_cgap", scan.virtual_cgap)) return;
        // Without scanned variables a helixon's detector angle is read from
        // 2theta alone (into gamma and 2theta): its gamma stands in when the
        // record holds no 2theta.
        if (helixon && first_frame && !write_2theta) {
            write_2theta = true;
            value_2theta = scan.angles(slot_gamma, 0);
        }
    }

    if (write_gamma && !b.scalar(g + "/gamma/value", scan.angles(slot_gamma, 0))) return;
    if (write_nu && !b.scalar(g + "/nu/value", scan.angles(slot_nu, 0))) return;
    if (write_2theta && (!b.group(g + "/2theta") || !b.scalar(g + "/2theta/value", value_2theta))) return;

    std::vector<std::int32_t> buffer;
    if (scan.is_counts4d) {
        const auto& c = scan.counts4d;
        const std::size_t nd = size_of(scan.ndim4);
        const auto slab = [&](std::size_t s) {
            const std::size_t d = s / nf, f = s % nf;
            const bool present = f < c.extent(2) && d < c.extent(3) && c.extent(0) > 0 && c.extent(1) > 0;
            return frame_of(present ? &c(0, 0, f, d) : nullptr, present, c.extent(0), c.extent(1), nz, nx, buffer);
        };
        if (!b.int_frames(detector_data + "/data1", {nd, nf, nx, nz}, slab)) return;
    } else {
        const auto& c = scan.counts;
        const auto slab = [&](std::size_t f) {
            const bool present = f < c.extent(2) && c.extent(0) > 0 && c.extent(1) > 0;
            return frame_of(present ? &c(0, 0, f) : nullptr, present, c.extent(0), c.extent(1), nz, nx, buffer);
        };
        const std::string counts_name = !options.raw ? "data" : tk1 ? "data_raw" : "raw_data";
        if (!b.int_frames(detector_data + "/" + counts_name, {nf, nx, nz}, slab)) return;
    }
    b.commit();
}

void write_simple(const std::string& proc, const std::string& target, float gamma, float nu,
                  const FArray<std::int32_t, 3>& counts, const NexusType& scan) {
    const std::string name(current_instrm.name.trimmed());
    const std::string ordering(current_instrm.data_ordering.trimmed());
    const std::string g = "entry0/instrument";
    const std::string det = detector_group(g, name);
    const std::string detector_data = "entry0/data_scan/detector_data";

    FileBuilder b(proc, target);
    if (!b.create(counts.extent(0) * counts.extent(1) * sizeof(std::int32_t))) return;
    for (const std::string& path : {std::string("entry0"), g, std::string("entry0/data_scan"), det, g + "/gamma",
                                    g + "/nu", detector_data})
        if (!b.group(path)) return;
    if (!b.scalar("entry0/wavelength", scan.wavelength) || !b.text(g + "/name", name)) return;
    if (storable_ordering(ordering) && !b.text(det + "/data_ordering", ordering)) return;
    if (!b.scalar(det + "/virtual_cgap", scan.virtual_cgap) || !b.scalar(g + "/gamma/value", gamma) ||
        !b.scalar(g + "/nu/value", nu))
        return;
    const std::size_t a = counts.extent(0), bb = counts.extent(1);
    const bool present = counts.extent(2) > 0 && a > 0 && bb > 0;
    const auto slab = [&](std::size_t) { return present ? counts.data() : nullptr; };
    if (!b.int_frames(detector_data + "/data", {1, bb, a}, slab)) return;
    b.commit();
}

}  // namespace

NexusWriterSeams& nexus_writer_seams() { return seams; }

void write_nexus(std::string_view filename, const NexusType& scan, const WriteNexusOptions& options) {
    nexus_error = false;
    const std::string proc = "write_nexus";
    const std::string target(filename);
    try {
        h5::ErrorPrintingOff quiet;
        if (!ready(proc, target, scan)) return;
        write_whole(proc, target, scan, options);
    } catch (...) {
        set_nexus_error(proc + ": out of memory writing " + target);
    }
}

void write_nexus_simple(std::string_view filename, float gamma, float nu, const FArray<std::int32_t, 3>& counts,
                        const NexusType& scan) {
    nexus_error = false;
    const std::string proc = "write_nexus_simple";
    const std::string target(filename);
    try {
        h5::ErrorPrintingOff quiet;
        if (!ready(proc, target, scan)) return;
        write_simple(proc, target, gamma, nu, counts, scan);
    } catch (...) {
        set_nexus_error(proc + ": out of memory writing " + target);
    }
}

}  // namespace kolt
