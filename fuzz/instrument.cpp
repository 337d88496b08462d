// The instrument definition file reader and the efficiency file it names.
// Input: the instrument file, then optionally a NUL byte and the efficiency
// file, which the instrument file reaches as "ALPHA_FILE eff.txt" (the
// harness works in its scratch directory, so give it absolute paths).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <kolt/foundation/core/error_state.hpp>
#include "fuzz_files.hpp"
#include <kolt/instrument/instrument.hpp>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    if (::chdir(kolt::fuzz::scratch_dir().c_str()) != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const void* nul = std::memchr(data, 0, size);
    const std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - data) : size;
    const std::string path = kolt::fuzz::write_file("inst.txt", data, n);
    if (nul)
        kolt::fuzz::write_file("eff.txt", data + n + 1, size - n - 1);
    else
        ::unlink((kolt::fuzz::scratch_dir() + "/eff.txt").c_str());
    kolt::clear_error();
    kolt::read_current_instrm(path);
    return 0;
}
