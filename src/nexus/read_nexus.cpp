#include <cstdint>
#include <cstdio>
#include <string>

#include <kolt/foundation/core/file_system.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include <kolt/foundation/text/strings.hpp>
#include <kolt/nexus/hdf5/h5_read.hpp>
#include <kolt/nexus/readers.hpp>

namespace kolt {

namespace {

// The file name without directories (after the last "/" or "\") and without
// everything from its first "." on.
std::string file_code(std::string_view name) {
    std::string part = file_name_part(trim(name));
    const std::size_t dot = part.find('.');
    if (dot != std::string::npos) part.erase(dot);
    return part;
}

}  // namespace

std::string get_nexus_source(hid_t file, std::string* refused) {
    // A probe that is refused tells nothing of the source: the detection
    // ends there rather than go on as if the group were absent.
    std::string why;
    const auto has = [&](const char* group) {
        if (!why.empty()) return false;
        if (h5::group_exists(file, group, &why)) return true;
        if (!why.empty()) {
            if (refused != nullptr) {
                *refused = group;
                *refused += ' ';
                *refused += why;
            } else if (h5::StorageRefusals* refusals = h5::StorageRefusals::live(); refusals != nullptr) {
                refusals->note_group(group, why);
            }
        }
        return false;
    };
    if (has("entry0")) return "oxr";
    if (has("entry/DMC")) return "psi-dmc";
    if (!has("entry1")) return "unknown";
    if (has("entry1/ZEBRA")) return "psi-zebra";
    if (has("entry1/data")) return "ansto-wombat";
    return "unknown";
}

std::string get_nexus_source(hid_t file) { return get_nexus_source(file, nullptr); }

void read_nexus(std::string_view filename, NexusType& scan, const ReadNexusOptions& options) {
    scan = NexusType{};
    nexus_error = false;
    initialise_nexus(scan);

    const std::string name(trim(filename));
    // Only a regular file is handed to HDF5, which would wait for ever in
    // open() on a FIFO.
    int error = 0;
    if (const PathKind kind = path_kind(name, &error); kind != PathKind::file) {
        set_nexus_error(kind == PathKind::absent
                            ? "read_nexus: file " + name + " not found"
                            : "read_nexus: error opening nexus file: " + name + ": " + path_kind_reason(kind, error));
        return;
    }
    scan.filename.assign(filename);
    scan.filcod = file_code(filename);

    if (H5open() < 0) {
        set_nexus_error("read_nexus: error opening hdf5 library interface");
        return;
    }
    // The C library needs no interface to be closed again; H5close is not
    // called, so identifiers held elsewhere in the process stay valid.
    h5::ErrorPrintingOff quiet;
    h5::File file = h5::open_read_only(name);
    if (!file) {
        // HDF5 does not tell why: a file that cannot be opened for reading
        // gets the system's reason; a readable one is not an HDF5 file, or
        // one refused before HDF5 opened it.
        std::string why;
        std::FILE* probe = open_regular_file(name, &why);
        if (probe != nullptr) {
            std::fclose(probe);
            why = h5::root_headers_refusal(name);
            if (!why.empty()) why.insert(0, "it ");
        }
        set_nexus_error("read_nexus: error opening nexus file: " + name + (why.empty() ? "" : ": " + why));
        return;
    }
    // A dataset whose storage or external link is refused refuses the scan,
    // also where the reader would skip an unusable optional dataset; the
    // refusal is named in place of what the reader made of it (a link refused
    // leaves a dataset that is not found).
    const h5::StorageRefusals refusals;
    try {
        std::string probe_refused;  // the group probe refused, and why
        scan.source = options.source ? std::string() : get_nexus_source(file.get(), &probe_refused);
        if (options.phi_as_omega) scan.phi_as_omega = *options.phi_as_omega;
        if (scan.source == "oxr") {
            read_nexus_oxr(file.get(), scan, options.raw);
        } else if (scan.source == "psi-zebra") {
            read_nexus_psi_zebra(file.get(), scan);
        } else if (scan.source == "psi-dmc") {
            read_nexus_psi_dmc(file.get(), scan);
        } else if (scan.source == "ansto-wombat") {
            read_nexus_ansto_wombat(file.get(), scan);
        } else {
            set_nexus_error(probe_refused.empty() ? std::string("read_nexus: unknown source")
                                                  : "read_nexus: group " + probe_refused + ".");
            return;
        }
        if (!refusals.first().empty()) {
            set_nexus_error(std::string("read_nexus: ") + refusals.first_kind() + " " + refusals.first() + ".");
            return;
        }
        // Every reader refuses frames of more pixels than a 32-bit count holds;
        // the product is taken in 64 bits all the same.
        const std::int64_t pixels = static_cast<std::int64_t>(scan.nz) * static_cast<std::int64_t>(scan.nx);
        scan.npixels = pixels >= 0 && pixels <= INT32_MAX ? static_cast<std::int32_t>(pixels) : 0;
    } catch (...) {
        // Only storage exhaustion can get here; the record keeps what was read.
        set_nexus_error("read_nexus: error reading nexus file: " + name);
    }
}

}  // namespace kolt
