#include <kolt/nexus/reader_common.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <kolt/foundation/core/storage.hpp>

namespace kolt {

namespace {

// Transposes every frame of counts in place: on entry each frame holds its
// values with x running fastest (x, z), on exit with z running fastest (z, x).
// Only one frame is held aside at a time.
bool transpose_frames(FArray<std::int32_t, 3>& counts, std::size_t nz, std::size_t nx, std::size_t nframes) {
    const std::size_t frame = nz * nx;
    if (frame == 0 || nframes == 0) return true;
    std::vector<std::int32_t> scratch;
    try {
        scratch.resize(frame);
    } catch (...) {
        return false;
    }
    for (std::size_t f = 0; f < nframes; ++f) {
        std::int32_t* dst = counts.data() + f * frame;
        std::copy(dst, dst + frame, scratch.begin());
        for (std::size_t x = 0; x < nx; ++x) {
            for (std::size_t z = 0; z < nz; ++z) dst[z + nz * x] = scratch[x + nx * z];
        }
    }
    return true;
}

// Values held by a per-frame dataset: 0 unless it opens as numbers that are
// in the file in full; else its number of values, but no more than its
// stored bytes hold uncompressed. Compressed chunks declare any number of
// values in a few bytes, and a declaration vouches for nothing.
std::size_t held_values(hid_t file, const char* path) {
    // Asked in silence: the reader reads (and refuses) the dataset itself.
    std::string damaged;
    const h5::Dataset ds = h5::open_dataset(file, path, &damaged);
    if (!ds || !h5::numeric_type(ds)) return 0;
    const auto g = h5::chunk_grid(ds);
    // Every chunk the extents need must be in the file (as chunks_stored).
    if (!g || !h5::storage_refusal(ds, *g).empty() || g->stored < g->grid) return 0;
    const auto count = h5::element_count(ds);
    const h5::Type type(H5Dget_type(ds.get()));
    const std::size_t value_bytes = type ? H5Tget_size(type.get()) : 0;
    if (!count || value_bytes == 0) return 0;
    // The stored bytes of chunks as their lookups gave them: HDF5's own
    // total walks the chunk index, which a crafted index makes endless.
    const hsize_t stored = g->chunked ? g->stored_bytes : H5Dget_storage_size(ds.get());
    return static_cast<std::size_t>(std::min<hsize_t>(*count, stored / value_bytes));
}

// Why the dataset's storage is refused, after "the dataset "; empty when it is not.
std::string dataset_storage_refusal(const h5::Dataset& ds) {
    std::string why = h5::storage_refusal(ds);
    return why.empty() ? why : "the dataset " + why;
}

std::string dims_text(const std::vector<hsize_t>& dims) {
    std::string t;
    for (std::size_t i = 0; i < dims.size(); ++i) {
        if (i > 0) t += " x ";
        t += std::to_string(dims[i]);
    }
    return t;
}

}  // namespace

std::string counts_refusal(hid_t file, const h5::Dataset& ds, const std::vector<hsize_t>& dims,
                           std::size_t frame_values, std::size_t frames,
                           std::initializer_list<const char*> per_frame) {
    if (std::string why = h5::unwritten_chunks_refusal(ds); !why.empty()) return why;
    if (std::string why = dataset_storage_refusal(ds); !why.empty()) return why;
    if (frame_values == 0 && frames > 1) {
        std::size_t held = 1;
        for (const char* path : per_frame) held = std::max(held, held_values(file, path));
        if (frames > held)
            return std::to_string(frames) + " frames without values, per-frame data for at most " +
                   std::to_string(held);
    }
    // Each frame: its counts and its angles.
    std::size_t frame_bytes = 0;
    if (__builtin_mul_overflow(frame_values, sizeof(std::int32_t), &frame_bytes) ||
        __builtin_add_overflow(frame_bytes, std::size_t{n_angle_slots} * sizeof(float), &frame_bytes) ||
        !storage_within_memory(frames, frame_bytes))
        return dims_text(dims) + " values are more than the memory of this machine";
    return {};
}

CountsResult open_counts(hid_t file, std::span<const std::string> paths, h5::Dataset& ds, std::string& reason) {
    reason.clear();
    for (const std::string& path : paths) {
        std::string damaged;
        ds = h5::open_dataset(file, path, &damaged);
        if (ds) break;
        if (!damaged.empty()) {
            reason = "the dataset " + damaged;
            return CountsResult::error;
        }
    }
    if (!ds) return CountsResult::not_found;
    if (!h5::numeric_type(ds)) {
        // Values of a size no number has may be damage the file does not back.
        reason = dataset_storage_refusal(ds);
        ds = h5::Dataset();
        return CountsResult::error;
    }
    return CountsResult::ok;
}

std::string counts_error_message(std::string_view reader, std::string_view reason) {
    std::string m(reader);
    m += ": error reading counts";
    if (!reason.empty()) {
        m += ": ";
        m += reason;
    }
    return m + ".";
}

CountsResult read_detector_counts(hid_t file, const char* path, FrameOrder order,
                                  std::initializer_list<const char*> per_frame, NexusType& nexus,
                                  std::string& reason) {
    // Nothing is sized from the extents before the values are known to be
    // numbers (open_counts) and their storage to be in the file (counts_refusal).
    const std::string paths[] = {path};
    h5::Dataset ds;
    if (const CountsResult opened = open_counts(file, paths, ds, reason); opened != CountsResult::ok) return opened;
    const auto dims = h5::extent(ds);
    if (!dims) return CountsResult::error;
    // Stored extents as (slowest, middle, fastest).
    const auto ext = h5::reversed_extents<3>(*dims);
    if (!ext) return CountsResult::error;
    const std::size_t fastest = (*ext)[0], middle = (*ext)[1], frames = (*ext)[2];
    // The pixels of a frame must fit npixels, and the whole array an index.
    std::size_t frame = 0, total = 0;
    if (__builtin_mul_overflow(fastest, middle, &frame) || frame > 0x7fffffff ||
        __builtin_mul_overflow(frame, frames, &total))
        return CountsResult::error;
    reason = counts_refusal(file, ds, *dims, frame, frames, per_frame);
    if (!reason.empty()) return CountsResult::error;
    nexus.nframes = static_cast<std::int32_t>(frames);
    std::size_t nz = 0, nx = 0;
    if (order == FrameOrder::frames_x_z) {
        nz = fastest;
        nx = middle;
    } else {
        nz = middle;
        nx = fastest;
    }
    nexus.nz = static_cast<std::int32_t>(nz);
    nexus.nx = static_cast<std::int32_t>(nx);
    if (!h5::allocate(nexus.counts, {nz, nx, frames})) return CountsResult::error;
    bool ok = h5::read_into(ds, nexus.counts.data(), nexus.counts.size(), &reason);
    if (ok && order == FrameOrder::frames_z_x) ok = transpose_frames(nexus.counts, nz, nx, frames);
    if (!ok) nexus.counts.fill(0);
    if (ds.reset() < 0) return CountsResult::error;
    return ok ? CountsResult::ok : CountsResult::error;
}

void read_monitor(hid_t file, const char* path, NexusType& nexus) {
    h5::Dataset ds = h5::open_dataset(file, path);
    if (!ds) return;
    const std::size_t n = static_cast<std::size_t>(std::max(nexus.nframes, 0));
    std::vector<std::int32_t> values;
    FArray<float, 1> monitor;
    try {
        values.resize(n);
        monitor.resize({n});
    } catch (...) {
        return;
    }
    if (!h5::read_values(ds, values.data(), n)) return;
    for (std::size_t f = 0; f < n; ++f) monitor(f) = static_cast<float>(values[f]);
    nexus.monitor = std::move(monitor);
    nexus.is_monitor = true;
}

void moved_test(const NexusType& nexus, int slot, MovedFlags& moved) {
    if (nexus.nframes < 1 || nexus.angles.extent(1) < static_cast<std::size_t>(nexus.nframes)) return;
    const float first = nexus.angles(slot, 0);
    const float last = nexus.angles(slot, nexus.nframes - 1);
    if (axis_moved(first, last)) moved[static_cast<std::size_t>(slot)] = 1;
}

void fill_angle_slot(NexusType& nexus, int slot, float value) {
    for (std::size_t f = 0; f < nexus.angles.extent(1); ++f) nexus.angles(slot, f) = value;
}

bool allocate_angles(NexusType& nexus) {
    const std::size_t n = static_cast<std::size_t>(std::max(nexus.nframes, 0));
    return h5::allocate(nexus.angles, {static_cast<std::size_t>(n_angle_slots), n});
}

void note_unusable_angle(NexusType& nexus, std::string_view path, std::string_view why) {
    if (!nexus.unusable_angle.empty()) return;
    if (!path.empty() && path.front() == '/') path.remove_prefix(1);
    nexus.unusable_angle.assign(path);
    nexus.unusable_angle += ' ';
    nexus.unusable_angle += why;
}

bool read_frame_angle(const h5::Dataset& ds, int slot, NexusType& nexus, bool& present, MovedFlags& moved,
                      float sign, float offset) {
    if (!ds) return false;
    const std::size_t nframes = nexus.angles.extent(1);
    // A dataset that is there but gives no angle is named, for scans with frames.
    const auto unusable = [&](std::string why) {
        if (nframes > 0) note_unusable_angle(nexus, h5::name_of(ds), why);
        return false;
    };
    const auto count = h5::element_count(ds);
    if (!count) return unusable("cannot be read as reals");
    if (*count == 1) {
        float v = 0.f;
        if (!h5::read_scalar(ds, v)) return unusable("cannot be read as reals");
        fill_angle_slot(nexus, slot, sign * v + offset);
    } else if (*count == nframes && nframes > 0) {
        std::vector<float> values;
        try {
            values.resize(nframes);
        } catch (...) {
            return false;
        }
        if (!h5::read_values(ds, values.data(), nframes)) return unusable("cannot be read as reals");
        for (std::size_t f = 0; f < nframes; ++f) nexus.angles(slot, f) = sign * values[f] + offset;
    } else {
        return unusable("holds " + std::to_string(*count) + " values for " + std::to_string(nframes) + " frames");
    }
    present = true;
    moved_test(nexus, slot, moved);
    return true;
}

bool read_frame_angle(hid_t file, const char* path, int slot, NexusType& nexus, bool& present, MovedFlags& moved,
                      float sign, float offset) {
    const h5::Dataset ds = h5::open_dataset(file, path);
    return read_frame_angle(ds, slot, nexus, present, moved, sign, offset);
}

}  // namespace kolt
