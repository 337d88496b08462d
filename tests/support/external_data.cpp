/*
 * Test helpers that move a dataset's values into an external raw file, turn that file into other
 * kinds of filesystem objects, and run work in a forked child under a deadline. keep_externally
 * reads the dataset, deletes its link and recreates it with external storage, returning the byte
 * count that make_target and target_refusal then use to cut the file or word the expected refusal.
 * within_deadline carries the child's returned text back through a pipe, and bounded wraps it with
 * an address-space cap that applies to the child alone.
 */
#include "support/external_data.hpp"

#include "support/child_peak.hpp"

#include <hdf5.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include <kolt/nexus/hdf5/h5_read.hpp>

namespace kolt::test {

long long keep_externally(const std::string& file, const std::string& dataset, const std::string& name,
                          const std::string& dir) {
    h5::ErrorPrintingOff quiet;
    const h5::File f(H5Fopen(file.c_str(), H5F_ACC_RDWR, H5P_DEFAULT));
    h5::Dataset ds(f ? H5Dopen2(f.get(), dataset.c_str(), H5P_DEFAULT) : H5I_INVALID_HID);
    if (!ds) return -1;
    const h5::Type type(H5Dget_type(ds.get()));
    const h5::Space space(H5Dget_space(ds.get()));
    const hssize_t n = space ? H5Sget_simple_extent_npoints(space.get()) : -1;
    if (!type || n < 0) return -1;
    const bool vlen = H5Tdetect_class(type.get(), H5T_VLEN) > 0 || H5Tis_variable_str(type.get()) > 0;
    // One spare byte keeps the buffer non-empty when the dataset has no elements; for
    // variable-length types the buffer receives pointers to memory HDF5 allocates, which the
    // reclaim at the end frees.
    std::vector<unsigned char> values(static_cast<std::size_t>(n) * H5Tget_size(type.get()) + 1);
    if (H5Dread(ds.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) < 0) return -1;
    // The dataset is closed before its link is deleted and a new one is made at the same name.
    ds.reset();
    // HDF5 reads what it replaces before it writes variable-length data: the
    // file is there, empty, from the start.
    const std::string path = dir.empty() || name.front() == '/' ? name : dir + "/" + name;
    std::error_code ec;
    std::filesystem::remove_all(path, ec);  // whatever an earlier case made of it
    std::ofstream(path, std::ios::binary | std::ios::trunc).close();
    const h5::Plist create(H5Pcreate(H5P_DATASET_CREATE));
    const h5::Plist access(H5Pcreate(H5P_DATASET_ACCESS));
    // Each step runs only if the earlier ones succeeded; the external file starts at offset 0 with
    // no size limit, and the prefix lets HDF5 resolve the relative name against dir.
    bool ok = H5Ldelete(f.get(), dataset.c_str(), H5P_DEFAULT) >= 0 && create && access &&
              H5Pset_external(create.get(), name.c_str(), 0, H5F_UNLIMITED) >= 0 &&
              (dir.empty() || H5Pset_efile_prefix(access.get(), dir.c_str()) >= 0);
    long long bytes = -1;
    if (ok) {
        const h5::Dataset moved(H5Dcreate2(f.get(), dataset.c_str(), type.get(), space.get(), H5P_DEFAULT,
                                           create.get(), access.get()));
        ok = moved && H5Dwrite(moved.get(), type.get(), H5S_ALL, H5S_ALL, H5P_DEFAULT, values.data()) >= 0;
        // For an external dataset the storage size is the byte count of its values, the number the
        // targets below cut against.
        if (ok) bytes = static_cast<long long>(H5Dget_storage_size(moved.get()));
    }
    // Frees the strings the read allocated, after the write that still needed them, whether or not
    // it succeeded.
    if (vlen) H5Dvlen_reclaim(type.get(), space.get(), H5P_DEFAULT, values.data());
    return ok ? bytes : -1;
}

const char* target_name(ExternalTarget t) {
    switch (t) {
        case ExternalTarget::regular: return "regular file";
        case ExternalTarget::fifo: return "FIFO";
        case ExternalTarget::directory: return "directory";
        case ExternalTarget::device: return "device";
        case ExternalTarget::empty: return "empty file";
        case ExternalTarget::one_byte_short: return "file one byte short";
    }
    return "?";
}

bool make_target(const std::string& path, ExternalTarget t, long long bytes) {
    std::error_code ec;
    // replace succeeds only when something existed at path and was removed, so every target built
    // with it needs the file keep_externally made.
    const auto replace = [&] { return std::filesystem::remove(path, ec) && !ec; };
    switch (t) {
        case ExternalTarget::regular: return true;
        case ExternalTarget::fifo: return replace() && ::mkfifo(path.c_str(), 0600) == 0;
        case ExternalTarget::directory: return replace() && std::filesystem::create_directory(path, ec);
        case ExternalTarget::device: return replace() && ::symlink("/dev/zero", path.c_str()) == 0;
        case ExternalTarget::empty: return ::truncate(path.c_str(), 0) == 0;
        // bytes must be positive, since truncating to bytes - 1 needs a non-negative length.
        case ExternalTarget::one_byte_short: return bytes > 0 && ::truncate(path.c_str(), bytes - 1) == 0;
    }
    return false;
}

std::string target_refusal(ExternalTarget t, long long bytes) {
    const std::string declared = " of the " + std::to_string(bytes) + " bytes declared there";
    switch (t) {
        case ExternalTarget::regular: return "";
        case ExternalTarget::fifo: return "which is a FIFO";
        case ExternalTarget::directory: return "which is a directory";
        case ExternalTarget::device: return "which is a device";
        case ExternalTarget::empty: return "which holds 0" + declared;
        // With bytes 40 this reads "which holds 39 of the 40 bytes declared there".
        case ExternalTarget::one_byte_short: return "which holds " + std::to_string(bytes - 1) + declared;
    }
    return "?";
}

std::optional<std::string> within_deadline(const std::function<std::string()>& body, unsigned seconds) {
    int fds[2];
    if (::pipe(fds) != 0) return std::nullopt;
    // Flushing every stdio stream before fork keeps buffered output from being written twice, once
    // by each process.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        ::alarm(seconds);  // its default action ends the child
        std::string out;
        // An exception ends the child with status 3 and a failed write with 4; _exit skips the
        // exit handlers and destructors inherited from the test process.
        try {
            out = body();
        } catch (...) {
            ::_exit(3);
        }
        // Loops because write may take fewer bytes than asked or be interrupted by a signal.
        for (std::size_t done = 0; done < out.size();) {
            const ssize_t w = ::write(fds[1], out.data() + done, out.size() - done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) ::_exit(4);
            done += static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    // The parent has closed its write end, so the read sees end of file once the child exits or is
    // killed; reading everything before waitpid keeps a full pipe from stalling the child.
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t r = ::read(fds[0], buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        out.append(buf, static_cast<std::size_t>(r));
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return std::nullopt;
    // A child ended by the alarm signal, or by status 3 or 4, yields nullopt even if it had
    // written part of its text.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return out;
}

std::string bounded(const std::function<std::string()>& body) {
    // The deadline is the default 20 s, and any nullopt becomes the fixed text "crashed or
    // waited", which a test compares just as it compares body's own result.
    return within_deadline([&] {
               // The cap is set inside the child only, so the test process keeps its own limits;
               // it is applied only when kHeldBack is 0.
               if (kHeldBack == 0) {
                   const rlimit limit{300 * MiB, 300 * MiB};
                   ::setrlimit(RLIMIT_AS, &limit);
               }
               return body();
           })
        .value_or("crashed or waited");
}

}  // namespace kolt::test
