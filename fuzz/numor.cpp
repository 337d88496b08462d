// ASCII numor files: the block readers on the file's lines and the reader of
// one instrument. Input: one byte choosing the reader, then the file.
//   0 TK2, 1 TK7, 2 TK9, 3 TK1 (single crystal); 4 TK3, 5 TK5, 6 TK6, 7 TK8,
//   8 TK0 (powder); 9 TK0 with named values; any other value: blocks only.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/core/ftext.hpp>
#include "fuzz_files.hpp"
#include <kolt/numor/generic_numor.hpp>
#include <kolt/numor/numor_blocks.hpp>
#include <kolt/numor/numor_records.hpp>
#include <kolt/numor/powder_readers.hpp>
#include <kolt/numor/sx_numor_readers.hpp>

using namespace kolt;

namespace {

// Every block of every type that the lines hold, through its reader.
void read_every_block(const std::uint8_t* data, std::size_t size) {
    std::vector<NumorLine> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= size; ++i) {
        if (i == size || data[i] == '\n') {
            if (i > start || i < size) lines.emplace_back(std::string_view(reinterpret_cast<const char*>(data + start), i - start));
            start = i + 1;
        }
    }
    count_numor_blocks(lines);
    locate_numor_blocks(lines);
    for (int t = 0; t < kBlockTypes; ++t) {
        for (std::int32_t k = 0; k < block_counts[static_cast<std::size_t>(t)]; ++k) {
            const BlockSpan s = block_span(static_cast<BlockType>(t), k);
            std::int32_t a = 0, b = 0, c = 0, d = 0, e = 0;
            FText<80> text;
            switch (static_cast<BlockType>(t)) {
                case BlockType::R: read_r_block(lines, s.first, s.last, a, b); break;
                case BlockType::A: read_a_block(lines, s.first, s.last, a, text); break;
                case BlockType::S: read_s_block(lines, s.first, s.last, a, b, c, d, e); break;
                case BlockType::F: read_f_block(lines, s.first, s.last); break;
                case BlockType::I: read_i_block(lines, s.first, s.last); break;
                case BlockType::J: read_j_block(lines, s.first, s.last); break;
                case BlockType::V: read_v_block(lines, s.first, s.last); break;
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int which = data[0];
    ++data;
    --size;
    clear_error();
    read_every_block(data, size);

    // A new name each time: the TK1 reader keeps its file open and parses the
    // header again only for another name.
    static unsigned long serial = 0;
    const std::string path = fuzz::write_file("numor" + std::to_string(serial++ % 2), data, size);
    static const char* const sx[] = {"TK2", "TK7", "TK9", "TK1"};
    static const char* const powder[] = {"TK3", "TK5", "TK6", "TK8", "TK0"};
    if (which < 4) {
        SxtalNumorType numor;
        read_sxtal_numor_by_instrument(path, sx[which], numor);
    } else if (which < 9) {
        PowderNumorType numor;
        read_powder_numor_by_instrument(path, powder[which - 4], numor);
    } else if (which == 9) {
        GenericNumorType numor;
        read_ascii_numor_tk0_generic(path, numor);
    }
    return 0;
}
