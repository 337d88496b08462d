// Writes the seeds of the structured NeXus harness (fuzz/corpus/nexus_structured):
// small scans of the DMC, WOMBAT and OXR layouts, each stored with HDF5
// structures the read checks walk, made with HDF5's own API as a writer would:
// every chunk index (version-1 B-tree, single chunk, fixed array, extensible
// array, version-2 B-tree), superblocks of version 0 to 3, deep symbol tables,
// dense groups with filtered link heaps and huge link names, dense
// attributes, shared-message tables (list and B-tree), committed datatypes,
// external storage, variable-length strings, enumerations and fill values.
//   fuzz_make_seeds <directory>
// The seeds are committed as files; rerun this only to remake them.
#include <hdf5.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Stops the whole run on the first failed HDF5 call that returns a status (negative herr_t),
// naming the call on stderr and exiting with status 1; seed files finished earlier stay on disk.
void check(herr_t status, const char* what) {
    if (status < 0) {
        std::fprintf(stderr, "make_structured_seeds: %s failed\n", what);
        std::exit(1);
    }
}

// Same rule for calls that return an identifier: a negative hid_t ends the run, any other value is
// passed back so a create call can be wrapped inline.
hid_t ok(hid_t id, const char* what) {
    if (id < 0) {
        std::fprintf(stderr, "make_structured_seeds: %s failed\n", what);
        std::exit(1);
    }
    return id;
}

// Which chunk index the main dataset of a seed gets; contiguous means no chunking at all, so the
// other five values take effect only through dataset_plist and numbers.
enum ChunkIndex { contiguous, btree1, single_chunk, fixed_array, extensible_array, btree2 };

// One seed file: its output name plus the switches that choose the HDF5 structures written into
// it. Every switch defaults to off, so main sets only what a given seed needs.
struct Variant {
    const char* name;
    // If both latest and v18 were set, v18 would win, because the constructor applies its bounds
    // second.
    bool latest = false;          // newest format (superblock 3, object headers 2)
    bool v18 = false;             // 1.8 format bounds (superblock 2)
    // Applies only to the dataset created with main set to true; every other dataset stays
    // contiguous.
    ChunkIndex index = contiguous;
    bool deflate = false;
    bool fill = false;            // fill value of the main dataset
    bool compound_fill = false;   // the optional text: a compound fill value with a string
    bool deep_symbols = false;    // group B-tree and symbol nodes of the smallest K
    bool dense = false;           // dense groups, filtered link heap, huge names, dense attributes
    int shared = 0;               // 1: shared messages in a list, 2: in a B-tree
    bool committed = false;       // committed datatypes
    bool external = false;        // external storage
    bool fine = false;            // chunks of one value each
};

// Builds a null-padded C string type that the caller must close. With variable set, the type is
// variable-length and size is ignored; text passes a fixed size, oxr asks for the variable form.
hid_t text_type(std::size_t size, bool variable = false) {
    hid_t t = ok(H5Tcopy(H5T_C_S1), "H5Tcopy");
    check(H5Tset_size(t, variable ? H5T_VARIABLE : size), "H5Tset_size");
    check(H5Tset_strpad(t, H5T_STR_NULLPAD), "H5Tset_strpad");
    return t;
}

// Owns one HDF5 file for its lifetime: the constructor creates it with the variant's creation and
// access properties, group, numbers and text add objects at absolute paths, and the destructor
// closes it. It keeps a reference to the Variant, which must outlive it.
struct Writer {
    hid_t file = -1;
    const Variant& v;
    // Predefined little-endian types by default; the constructor swaps in committed copies when
    // v.committed, and only then does the destructor close them, since HDF5 refuses to close
    // predefined types.
    hid_t int_type = H5T_STD_I32LE, float_type = H5T_IEEE_F32LE;

    explicit Writer(const std::string& path, const Variant& variant) : v(variant) {
        hid_t fcpl = ok(H5Pcreate(H5P_FILE_CREATE), "fcpl");
        hid_t fapl = ok(H5Pcreate(H5P_FILE_ACCESS), "fapl");
        if (v.latest) check(H5Pset_libver_bounds(fapl, H5F_LIBVER_LATEST, H5F_LIBVER_LATEST), "libver");
        if (v.v18) check(H5Pset_libver_bounds(fapl, H5F_LIBVER_V18, H5F_LIBVER_V18), "libver");
        if (v.deep_symbols) {
            // K values of 1 for the group B-tree and symbol nodes make even a dozen members in one
            // group spread over several symbol nodes and B-tree levels.
            check(H5Pset_sym_k(fcpl, 1, 1), "H5Pset_sym_k");
            check(H5Pset_istore_k(fcpl, 2), "H5Pset_istore_k");  // superblock version 1
        }
        if (v.shared != 0) {
            // Two indexes: index 0 shares datatype and dataspace messages, index 1 shares
            // attribute, fill value and filter pipeline messages. A minimum size of 1 byte makes
            // every eligible message shared.
            check(H5Pset_shared_mesg_nindexes(fcpl, 2), "H5Pset_shared_mesg_nindexes");
            check(H5Pset_shared_mesg_index(fcpl, 0, H5O_SHMESG_DTYPE_FLAG | H5O_SHMESG_SDSPACE_FLAG, 1),
                  "H5Pset_shared_mesg_index");
            check(H5Pset_shared_mesg_index(fcpl, 1, H5O_SHMESG_ATTR_FLAG | H5O_SHMESG_FILL_FLAG |
                                                         H5O_SHMESG_PLINE_FLAG, 1),
                  "H5Pset_shared_mesg_index");
            // A list limit of 0 sends both indexes straight into version-2 B-trees; with shared ==
            // 1 the default limits keep these few messages in lists.
            if (v.shared == 2) check(H5Pset_shared_mesg_phase_change(fcpl, 0, 0), "phase change");
        }
        // H5F_ACC_TRUNC overwrites an existing file of the same name, so a rerun remakes each seed
        // in place.
        file = ok(H5Fcreate(path.c_str(), H5F_ACC_TRUNC, fcpl, fapl), "H5Fcreate");
        H5Pclose(fcpl);
        H5Pclose(fapl);
        // The committed copies are stored as named objects at the root, so datasets created with
        // int_type or float_type refer to them instead of carrying their own datatype.
        if (v.committed) {
            hid_t i = ok(H5Tcopy(H5T_STD_I32LE), "H5Tcopy");
            hid_t f = ok(H5Tcopy(H5T_IEEE_F32LE), "H5Tcopy");
            check(H5Tcommit2(file, "counts_type", i, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "H5Tcommit2");
            check(H5Tcommit2(file, "angle_type", f, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), "H5Tcommit2");
            int_type = i;
            float_type = f;
        }
    }
    ~Writer() {
        if (v.committed) {
            H5Tclose(int_type);
            H5Tclose(float_type);
        }
        H5Fclose(file);
    }

    // Returns a new group creation list that the caller closes. For dense variants, phase changes
    // of 0 put links and attributes into dense storage from the first one, tracked and indexed
    // creation order adds a second link index, and deflate on a group list filters its link heap.
    hid_t group_plist() const {
        hid_t gcpl = ok(H5Pcreate(H5P_GROUP_CREATE), "gcpl");
        if (v.dense) {
            check(H5Pset_link_creation_order(gcpl, H5P_CRT_ORDER_TRACKED | H5P_CRT_ORDER_INDEXED), "crt order");
            check(H5Pset_link_phase_change(gcpl, 0, 0), "H5Pset_link_phase_change");
            check(H5Pset_deflate(gcpl, 6), "H5Pset_deflate on a group");
            check(H5Pset_attr_creation_order(gcpl, H5P_CRT_ORDER_TRACKED), "attr crt order");
            check(H5Pset_attr_phase_change(gcpl, 0, 0), "H5Pset_attr_phase_change");
        }
        return gcpl;
    }

    // Creates the group and its missing parents, each with the variant's
    // group creation list.
    void group(const std::string& path) {
        // Searching from position 1 skips the leading slash. For "/entry/DMC/detector" the
        // prefixes are "/entry", then "/entry/DMC", then the whole path once find returns npos.
        // Existing prefixes are skipped, so later calls that share parents create nothing twice.
        for (std::size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
            const std::string part = path.substr(0, slash);
            if (H5Lexists(file, part.c_str(), H5P_DEFAULT) <= 0) make_group(part, slash == std::string::npos);
            if (slash == std::string::npos) break;
        }
    }

    void make_group(const std::string& path, bool) {
        hid_t gcpl = group_plist();
        hid_t g = ok(H5Gcreate2(file, path.c_str(), H5P_DEFAULT, gcpl, H5P_DEFAULT), path.c_str());
        // Only top-level groups such as "/entry" or "/entry1" get the extra attributes and links;
        // "/entry/DMC" contains a second slash and is left plain.
        if (v.dense && path.find('/', 1) == std::string::npos) {
            // Attributes in dense storage, links whose names are huge objects,
            // and enough links for more than one heap block and B-tree node.
            hid_t space = ok(H5Screate(H5S_SCALAR), "space");
            // Three scalar integer attributes holding 0, 1 and 2; under the dense attribute phase
            // change they go into dense storage.
            for (int i = 0; i < 3; ++i) {
                const std::string name = "NX_note_" + std::to_string(i);
                hid_t a = ok(H5Acreate2(g, name.c_str(), H5T_STD_I32LE, space, H5P_DEFAULT, H5P_DEFAULT), "attr");
                check(H5Awrite(a, H5T_NATIVE_INT, &i), "H5Awrite");
                H5Aclose(a);
            }
            H5Sclose(space);
            for (int i = 0; i < 2; ++i) {
                // Names of 5000 and 70000 'n' characters plus the index digit. The soft links
                // point at "/nowhere", which is never created; HDF5 allows dangling soft links,
                // and only their names matter here.
                std::string name(i == 0 ? 5000 : 70000, 'n');
                name += std::to_string(i);
                check(H5Lcreate_soft("/nowhere", g, name.c_str(), H5P_DEFAULT, H5P_DEFAULT), "soft link");
            }
            for (int i = 0; i < 60; ++i) {
                const std::string name = "link_" + std::to_string(i);
                check(H5Lcreate_soft("/nowhere", g, name.c_str(), H5P_DEFAULT, H5P_DEFAULT), "soft link");
            }
        }
        H5Gclose(g);
        H5Pclose(gcpl);
    }

    // Only the main, non-scalar dataset gets layout, filter, fill and external options; every
    // other call returns a default list. For dims {5,6,8}: single_chunk keeps one chunk of
    // {5,6,8}, other indexes use one frame per chunk {1,6,8}, btree1 then halves the second extent
    // ((6+1)/2 = 3, giving {1,3,8}), and fine makes every chunk {1,1,1} before that halving.
    hid_t dataset_plist(const std::vector<hsize_t>& dims, bool main) const {
        hid_t dcpl = ok(H5Pcreate(H5P_DATASET_CREATE), "dcpl");
        if (!main || dims.empty()) return dcpl;
        if (v.index != contiguous) {
            std::vector<hsize_t> chunk(dims);
            if (v.index != single_chunk) chunk[0] = 1;
            if (v.fine)  // many chunks: more than one node or block of the index
                for (hsize_t& c : chunk) c = 1;
            if (v.index == btree1 && chunk.size() > 1) chunk[1] = (chunk[1] + 1) / 2;
            check(H5Pset_chunk(dcpl, static_cast<int>(chunk.size()), chunk.data()), "H5Pset_chunk");
            // Filters run in the order they are added, so the bytes are shuffled first and then
            // compressed.
            if (v.deflate) {
                check(H5Pset_shuffle(dcpl), "H5Pset_shuffle");
                check(H5Pset_deflate(dcpl, 4), "H5Pset_deflate");
            }
        }
        if (v.fill) {
            const int seven = 7;
            check(H5Pset_fill_value(dcpl, H5T_NATIVE_INT, &seven), "H5Pset_fill_value");
            // With fill time ALLOC the value 7 is written into the storage when it is allocated,
            // so elements never written read back as 7.
            check(H5Pset_fill_time(dcpl, H5D_FILL_TIME_ALLOC), "H5Pset_fill_time");
        }
        // The raw data goes into "counts.raw" from offset 0 with no size limit. Among the seeds in
        // main, external is used only with the contiguous layout.
        if (v.external) check(H5Pset_external(dcpl, "counts.raw", 0, H5F_UNLIMITED), "H5Pset_external");
        return dcpl;
    }

    // An integer or float dataset of the given shape (empty: scalar).
    void numbers(const char* path, const std::vector<hsize_t>& dims, bool integer, bool main = false) {
        std::vector<hsize_t> max(dims);
        if (main && v.index == extensible_array) max[0] = H5S_UNLIMITED;
        if (main && v.index == btree2)
            for (hsize_t& m : max) m = H5S_UNLIMITED;
        hid_t space = dims.empty() ? H5Screate(H5S_SCALAR)
                                   : H5Screate_simple(static_cast<int>(dims.size()), dims.data(), max.data());
        ok(space, "space");
        hid_t dcpl = dataset_plist(dims, main);
        hid_t type = integer ? int_type : float_type;
        hid_t d = ok(H5Dcreate2(file, path, type, space, H5P_DEFAULT, dcpl, H5P_DEFAULT), path);
        std::size_t n = 1;
        for (hsize_t x : dims) n *= x;
        std::vector<int> iv(n);
        std::vector<float> fv(n);
        for (std::size_t i = 0; i < n; ++i) {
            // Values follow from the element index: integer element 4 holds (4*7)%23 = 5 and float
            // element 3 holds 10 + 0.5*3 = 11.5. The main DMC dataset has 5*6*8 = 240 of each.
            iv[i] = static_cast<int>((i * 7) % 23);
            fv[i] = 10.0f + 0.5f * static_cast<float>(i);
        }
        hid_t file_space = H5S_ALL, mem_space = H5S_ALL;
        // For dims {5,6,8} the selection covers {4,6,8}, so 192 values are taken from the front of
        // the buffer and frame 4 keeps the fill value. Only contiguous seeds take this path;
        // chunked seeds with fill are fully written.
        if (main && v.fill && v.index == contiguous && !dims.empty() && dims[0] > 1) {
            // The last frame is never written: it holds the fill value (the
            // readers refuse chunks missing from the file).
            std::vector<hsize_t> start(dims.size(), 0), count(dims);
            count[0] = dims[0] - 1;
            file_space = ok(H5Dget_space(d), "H5Dget_space");
            check(H5Sselect_hyperslab(file_space, H5S_SELECT_SET, start.data(), nullptr, count.data(), nullptr),
                  "hyperslab");
            mem_space = ok(H5Screate_simple(static_cast<int>(count.size()), count.data(), nullptr), "space");
        }
        check(integer ? H5Dwrite(d, H5T_NATIVE_INT, mem_space, file_space, H5P_DEFAULT, iv.data())
                      : H5Dwrite(d, H5T_NATIVE_FLOAT, mem_space, file_space, H5P_DEFAULT, fv.data()),
              "H5Dwrite");
        // Only spaces opened above are closed; H5S_ALL is a constant, not an open identifier.
        if (file_space != H5S_ALL) H5Sclose(file_space);
        if (mem_space != H5S_ALL) H5Sclose(mem_space);
        H5Dclose(d);
        H5Pclose(dcpl);
        H5Sclose(space);
    }

    // Stores value as one fixed-size string of size bytes, zero-padded from a buffer of that
    // length. A value longer than size would grow the buffer, but only its first size bytes are
    // written.
    void text(const char* path, const char* value, std::size_t size = 80) {
        hid_t t = text_type(size);
        hid_t space = ok(H5Screate(H5S_SCALAR), "space");
        hid_t d = ok(H5Dcreate2(file, path, t, space, H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT), path);
        std::string buffer(size, '\0');
        buffer.replace(0, std::string(value).size(), value);
        check(H5Dwrite(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, buffer.data()), "H5Dwrite");
        H5Dclose(d);
        H5Sclose(space);
        H5Tclose(t);
    }
};

// Builds the DMC layout: groups first, so every dataset's parent exists, then a scan of 5 frames
// of 6 by 8 counts with a 5-value rotation angle and a 5-value monitor.
void dmc(const std::string& dir, const Variant& v) {
    Writer w(dir + "/" + v.name, v);
    w.group("/entry/DMC/detector");
    w.group("/entry/DMC/monochromator");
    w.group("/entry/sample");
    w.group("/entry/user");
    w.group("/entry1/monitor1");
    w.numbers("/entry/DMC/detector/data", {5, 6, 8}, true, true);
    w.numbers("/entry/DMC/detector/detector_position", {1}, false);
    w.numbers("/entry/DMC/monochromator/wavelength", {}, false);
    w.text("/entry/end_time", "2024-05-01 12:00:00");
    w.numbers("/entry/sample/rotation_angle", {5}, false);
    w.text("/entry/user/name", "A. Tester");
    w.numbers("/entry1/monitor1/data", {5}, true);
    if (v.deep_symbols || v.shared != 0) {
        // Members beside the scan: more symbol nodes and B-tree levels, or more
        // messages to share.
        for (int i = 0; i < 12; ++i) {
            const std::string path = "/entry/sample/extra_" + std::to_string(i);
            // Even i gives integer members and odd i float members, each two elements long and
            // contiguous.
            w.numbers(path.c_str(), {2}, i % 2 == 0);
        }
    }
}

// Builds the WOMBAT layout: the same 5-frame scan of 6 by 8 counts as hmm_xy, with a 5-value msom
// and a 5-value monitor.
void wombat(const std::string& dir, const Variant& v) {
    Writer w(dir + "/" + v.name, v);
    w.group("/entry1/data");
    w.group("/entry1/monitor");
    w.group("/entry1/sample");
    w.group("/entry1/user");
    w.numbers("/entry1/data/hmm_xy", {5, 6, 8}, true, true);
    w.text("/entry1/end_time", "2024-05-01 12:00:00");
    w.numbers("/entry1/monitor/bm1_counts", {5}, true);
    w.numbers("/entry1/sample/azimuthal_angle", {1}, false);
    w.numbers("/entry1/sample/msom", {5}, false);
    w.text("/entry1/user/name", "A. Tester");
}

// The OXR layout with variable-length names, an enumerated mode and a
// compound fill value holding a variable-length string.
void oxr(const std::string& dir, const Variant& v) {
    Writer w(dir + "/" + v.name, v);
    for (const char* g : {"/entry0/data_scan/detector_data", "/entry0/data_scan/scanned_variables/variables_names",
                          "/entry0/instrument/Detector", "/entry0/instrument/SingleCrystalSettings",
                          "/entry0/instrument/chi", "/entry0/instrument/gamma", "/entry0/instrument/nu",
                          "/entry0/instrument/phi", "/entry0/user"})
        w.group(g);
    // The main scan here has 4 frames of 16 by 8 counts, matching the 4 rows of the
    // scanned-variable data.
    w.numbers("/entry0/data_scan/detector_data/data", {4, 16, 8}, true, true);
    w.numbers("/entry0/data_scan/scanned_variables/data", {4, 4}, false);
    {
        // A variable-length string dataset of 4 elements; the write takes an array of four char
        // pointers, one per element.
        hid_t t = text_type(0, true);
        const hsize_t n = 4;
        hid_t space = ok(H5Screate_simple(1, &n, nullptr), "space");
        hid_t d = ok(H5Dcreate2(w.file, "/entry0/data_scan/scanned_variables/variables_names/name", t, space,
                                H5P_DEFAULT, H5P_DEFAULT, H5P_DEFAULT),
                     "names");
        const char* names[4] = {"omega", "Monitor1", "Time", "Detector"};
        check(H5Dwrite(d, t, H5S_ALL, H5S_ALL, H5P_DEFAULT, names), "H5Dwrite");
        H5Dclose(d);
        H5Sclose(space);
        H5Tclose(t);
    }
    w.text("/entry0/end_time", "2024-05-01 12:00:00");
    w.text("/entry0/instrument/Detector/data_ordering", "hdv", 30);
    {
        // Members are inserted with the values 0, 1 and 2 in the order of the names array, so the
        // value written to mode is the second member.
        hid_t e = ok(H5Tenum_create(H5T_STD_I32LE), "H5Tenum_create");
        for (int i = 0; i < 3; ++i) {
            const char* names[3] = {"NB", "4C", "MT"};
            check(H5Tenum_insert(e, names[i], &i), "H5Tenum_insert");
        }
        hid_t space = ok(H5Screate(H5S_SCALAR), "space");
        hid_t d = ok(H5Dcreate2(w.file, "/entry0/instrument/SingleCrystalSettings/mode", e, space, H5P_DEFAULT,
                                H5P_DEFAULT, H5P_DEFAULT),
                     "mode");
        const int mode = 1;
        // The enumeration type serves as both file and memory type, so the value is written
        // without conversion.
        check(H5Dwrite(d, e, H5S_ALL, H5S_ALL, H5P_DEFAULT, &mode), "H5Dwrite");
        H5Dclose(d);
        H5Sclose(space);
        H5Tclose(e);
    }
    w.numbers("/entry0/instrument/SingleCrystalSettings/orientation_matrix", {3, 3}, false);
    // Each of the four axis groups gets a scalar float value.
    for (const char* a : {"chi", "gamma", "nu", "phi"}) {
        const std::string path = std::string("/entry0/instrument/") + a + "/value";
        w.numbers(path.c_str(), {}, false);
    }
    w.text("/entry0/instrument/name", "TK2", 20);
    w.numbers("/entry0/run_number", {}, true);
    w.text("/entry0/user/name", "A. Tester");
    if (v.compound_fill) {
        // An optional text the reader probes, never written: a compound fill
        // value with a variable-length string.
        struct Contact {
            const char* name;
            int room;
        };
        hid_t s = text_type(0, true);
        // The compound is sized and laid out from Contact itself through sizeof and HOFFSET, so
        // the fill struct below can be passed as it stands; the name field is a variable-length
        // string kept as a char pointer.
        hid_t c = ok(H5Tcreate(H5T_COMPOUND, sizeof(Contact)), "H5Tcreate");
        check(H5Tinsert(c, "name", HOFFSET(Contact, name), s), "H5Tinsert");
        check(H5Tinsert(c, "room", HOFFSET(Contact, room), H5T_NATIVE_INT), "H5Tinsert");
        hid_t dcpl = ok(H5Pcreate(H5P_DATASET_CREATE), "dcpl");
        const Contact fill{"nobody", 0};
        check(H5Pset_fill_value(dcpl, c, &fill), "H5Pset_fill_value");
        hid_t space = ok(H5Screate(H5S_SCALAR), "space");
        hid_t d = ok(H5Dcreate2(w.file, "/entry0/user/namelocalcontact", c, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
                     "namelocalcontact");
        H5Dclose(d);
        H5Sclose(space);
        H5Pclose(dcpl);
        H5Tclose(c);
        H5Tclose(s);
    } else {
        // The same text as a variable-length string with a fill value, never written.
        hid_t s = text_type(0, true);
        hid_t dcpl = ok(H5Pcreate(H5P_DATASET_CREATE), "dcpl");
        const char* fill = "nobody";
        // For a variable-length string the fill buffer is a pointer to the char pointer, hence
        // &fill.
        check(H5Pset_fill_value(dcpl, s, &fill), "H5Pset_fill_value");
        hid_t space = ok(H5Screate(H5S_SCALAR), "space");
        hid_t d = ok(H5Dcreate2(w.file, "/entry0/user/namelocalcontact", s, space, H5P_DEFAULT, dcpl, H5P_DEFAULT),
                     "namelocalcontact");
        H5Dclose(d);
        H5Sclose(space);
        H5Pclose(dcpl);
        H5Tclose(s);
    }
    w.numbers("/entry0/wavelength", {}, false);
}

}  // namespace

// Takes exactly one argument, the output directory; it must already exist, or H5Fcreate fails and
// the run exits with status 1. A wrong argument count returns 2.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_make_seeds <directory>\n");
        return 2;
    }
    const std::string dir = argv[1];
    // Gives a Variant with every switch at its default and only the name set; each block below
    // turns on what its seed needs.
    const auto variant = [](const char* name) {
        Variant v;
        v.name = name;
        return v;
    };
    {
        Variant v = variant("dmc_v1_btree_deep_symbols.h5");
        v.index = btree1;
        v.deflate = true;
        v.deep_symbols = true;
        dmc(dir, v);
    }
    {
        Variant v = variant("dmc_single_chunk.h5");
        v.latest = true;
        v.index = single_chunk;
        v.deflate = true;
        dmc(dir, v);
    }
    {
        // The fixed-array seed is fully written despite fill, because the partial write happens
        // only for contiguous data.
        Variant v = variant("dmc_fixed_array_fill.h5");
        v.latest = true;
        v.index = fixed_array;
        v.fill = true;
        dmc(dir, v);
    }
    {
        Variant v = variant("dmc_extensible_array.h5");
        v.latest = true;
        v.index = extensible_array;
        v.deflate = true;
        v.fine = true;
        dmc(dir, v);
    }
    {
        Variant v = variant("dmc_btree2.h5");
        v.latest = true;
        v.index = btree2;
        v.fine = true;
        dmc(dir, v);
    }
    {
        Variant v = variant("dmc_dense_groups_huge_names.h5");
        v.latest = true;
        v.dense = true;
        dmc(dir, v);
    }
    {
        Variant v = variant("dmc_shared_messages_list.h5");
        v.latest = true;
        v.shared = 1;
        dmc(dir, v);
    }
    {
        // Shared messages in B-trees paired with a fixed-array chunk index, so the dataset's
        // layout and pipeline-free messages sit beside shared ones.
        Variant v = variant("dmc_shared_messages_btree.h5");
        v.latest = true;
        v.shared = 2;
        v.index = fixed_array;
        dmc(dir, v);
    }
    {
        // Version-2 superblock bounds with committed datatypes and an unlimited first dimension on
        // the main dataset.
        Variant v = variant("wombat_committed_types_v2_superblock.h5");
        v.v18 = true;
        v.committed = true;
        v.index = extensible_array;
        wombat(dir, v);
    }
    {
        // Default format bounds and a contiguous layout: the main dataset's raw data sits in
        // counts.raw, and its last frame is left at the fill value.
        Variant v = variant("wombat_external_fill.h5");
        v.external = true;
        v.fill = true;
        wombat(dir, v);
    }
    {
        // All defaults: the OXR layout with the variable-length names, the enumeration and the
        // variable-length string fill value.
        Variant v = variant("oxr_vlen_enum_fill.h5");
        oxr(dir, v);
    }
    {
        // Newest format with a filtered version-2 B-tree index on the main dataset and the
        // compound fill value.
        Variant v = variant("oxr_latest_vlen_enum_compound_fill.h5");
        v.compound_fill = true;
        v.latest = true;
        v.index = btree2;
        v.deflate = true;
        oxr(dir, v);
    }
    return 0;
}
