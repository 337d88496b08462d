// The free and fixed number readers and the number texts of one line.
// Input: one byte choosing the decimals of the fixed real fields, then the text.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <kolt/foundation/core/error_state.hpp>
#include <kolt/foundation/text/fixed_read.hpp>
#include <kolt/foundation/text/free_read.hpp>
#include <kolt/foundation/text/numbers_from_text.hpp>

using namespace kolt;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int decimals = data[0] % 12;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

    // Free reading: every token in every kind, then mixed reads.
    FreeReader r(text);
    std::string_view tok;
    while (r.next_token(tok)) {
        float f;
        double d;
        std::int32_t i;
        parse_real(tok, f);
        parse_real(tok, d);
        parse_int(tok, i);
        (void)unquoted(tok);
    }
    float f1 = 0, f2 = 0;
    std::int32_t i1 = 0;
    std::string w;
    free_read(text, f1, i1, w, f2);
    std::array<double, 6> six{};
    free_read_span(text, std::span<double>(six));

    // Fixed fields across the line, in the widths the numor files use.
    std::int32_t iv;
    float rv;
    fixed_int(text, iv);
    fixed_real(text, decimals, rv);
    for (std::size_t k = 0; k < 12; ++k) {
        read_int_field(text, k, 8, iv);
        read_int_field(text, k, 10, iv);
        read_real_field(text, k, 16, decimals, rv);
    }

    // Numbers of a line, with uncertainties, fractions and vectors.
    clear_error();
    std::array<float, 8> rvals{}, stds{};
    std::array<std::int32_t, 8> ivals{};
    std::int32_t n = 0;
    get_nume(text, rvals, ivals, n);
    get_num_std(text, rvals, stds, n);
    (void)fraction_from_text(text);
    (void)vector_from_text(text);
    return 0;
}
