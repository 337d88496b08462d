// Fixed-width text output in the Fortran edit-descriptor style used by every
// listing and by the .hkl table writer:
//   Iw   integer right-aligned in w columns
//   Fw.d fixed point, d decimals
//   Ew.d exponent form 0.ddddE+xx
//   Lw   T or F right-aligned
//   Aw   text in w columns (longer text keeps its first w characters, shorter
//        text is right-aligned behind leading blanks)
//   A    text at its own length
//   nX   n blanks
// A number too wide for its field fills the whole field with asterisks.
// A value that rounds to zero is written without a minus sign ("0.0000",
// never "-0.0000").
//
// Every put_* routine writes into the caller's buffer, which must have room
// for the field (w characters; the text's length for put_a(p, s); n for
// put_x), and returns the pointer just past what it wrote. A width of 0 or
// less writes nothing. Nothing allocates and no stream is used, so the
// routines are cheap enough for tables of 10^8 lines; put_f10_4 and put_i10
// are the fast paths for the F10.4 and I10 fields of those tables.
// Repeat counts (3F10.4, 2(A, I5)) are the caller's loops.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

namespace kolt::fmt {

// Iw.
char* put_i(char* p, long long v, int w);

// Fw.d. The value written is the exact binary value of v rounded to d
// decimals, ties to even (F10.4 of 0.03125 is "    0.0312"). The leading
// "0" of a value below 1 is kept when it fits and dropped when only that
// makes the field fit (F5.4 of 0.5 is ".5000"). d = 0 writes the point
// ("   3."). NaN is "NaN", infinities "Infinity"/"Inf" (with "-" when
// negative), right-aligned, or asterisks when even that does not fit.
char* put_f(char* p, double v, int w, int d);

// Ew.d: [-]0.d1d2...ddE+xx with d significant digits rounded to nearest
// (ties to even on the exact value); an exponent of three digits replaces
// the "E" ("0.1000+101"); beyond that, or when the field is too narrow,
// asterisks. The "0" before the point is dropped when only that makes the
// field fit. d must be at least 1 (asterisks otherwise).
char* put_e(char* p, double v, int w, int d);

// Gw.d: a value whose magnitude, rounded to d significant digits, lies in
// [0.1, 10^d) is written in fixed point with d significant digits in w - 4
// columns followed by 4 blanks (zero: d - 1 decimals, the same way); any
// other value as Ew.d.
char* put_g(char* p, double v, int w, int d);

// Lw.
char* put_l(char* p, bool v, int w);

// Aw.
char* put_a(char* p, std::string_view s, int w);

// A.
char* put_a(char* p, std::string_view s);

// nX.
char* put_x(char* p, int n);

// F10.4 of a single-precision value; the same characters as put_f(p, v, 10, 4).
char* put_f10_4(char* p, float v);

// I10; the same characters as put_i(p, v, 10).
char* put_i10(char* p, std::int32_t v);

// Nearest integer, halves away from zero (2.5 -> 3, -2.5 -> -3), for
// listings that show reals as integers. Values beyond the int range are
// clamped to INT_MIN / INT_MAX; NaN gives 0.
int nint(double v);

// A listing line built field by field:
//   Line ln; ln.a("Omega").f(om, 10, 4).x(2).i(n, 5);
class Line {
public:
    Line& i(long long v, int w);
    Line& f(double v, int w, int d);
    Line& e(double v, int w, int d);
    Line& g(double v, int w, int d);
    Line& l(bool v, int w);
    Line& a(std::string_view s, int w);
    Line& a(std::string_view s);
    Line& x(int n);

    const std::string& str() const { return s_; }
    std::string take() { return std::move(s_); }
    void clear() { s_.clear(); }

private:
    std::string s_;
};

// Writes one record of a listing: the text and a newline.
void write_line(std::FILE* out, std::string_view text);

// A listing written a whole line at a time: fields go into line(), end()
// writes the line and starts the next.
class Listing {
public:
    explicit Listing(std::FILE* out) : out_(out) {}
    Line& line() { return line_; }
    void end() {
        write_line(out_, line_.str());
        line_.clear();
    }
    // A line of one text.
    void text(std::string_view t) {
        line_.a(t);
        end();
    }

private:
    std::FILE* out_;
    Line line_;
};

}  // namespace kolt::fmt
