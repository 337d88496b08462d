// The KTS control file reader on arbitrary file contents.
#include <cstddef>
#include <cstdint>

#include <kolt/app/input_type.hpp>
#include <kolt/app/kts.hpp>
#include <kolt/foundation/core/error_state.hpp>
#include "fuzz_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = kolt::fuzz::write_file("run.kts", data, size);
    kolt::clear_error();
    kolt::InputType input;
    kolt::read_kts(path, input);
    return 0;
}
