// Column-major multi-dimensional array (first index varies fastest), 0-based.
//
// An HDF5 dataset of dimensions (a, b, c) is held as FArray (c, b, a): its
// elements are read straight into data() in file order, no element is moved.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace kolt {

template <class T, std::size_t R>
class FArray {
public:
    FArray() { ext_.fill(0); }
    explicit FArray(const std::array<std::size_t, R>& ext) { resize(ext); }

    // Sizes the array (all elements value-initialised, i.e. zero). Extents
    // and storage always agree: when the element count overflows or the
    // storage cannot be had, the array is left released (all extents 0) and
    // std::bad_alloc (std::bad_array_new_length for an impossible count) is
    // thrown. Storage large enough already is reused without allocating.
    void resize(const std::array<std::size_t, R>& ext) {
        std::size_t n = 1;
        bool too_many = false;
        for (auto e : ext) too_many = __builtin_mul_overflow(n, e, &n) || too_many;
        if (std::find(ext.begin(), ext.end(), std::size_t{0}) != ext.end()) {
            n = 0;
            too_many = false;
        }
        if (too_many || n > data_.max_size()) {
            release();
            throw std::bad_array_new_length();
        }
        if (n > data_.capacity()) release();  // the old storage goes before the new is made
        try {
            data_.assign(n, T{});
        } catch (...) {
            release();
            throw;
        }
        ext_ = ext;
    }
    // Releases the storage; all extents become 0.
    void release() {
        ext_.fill(0);
        std::vector<T>().swap(data_);
    }
    bool allocated() const { return !data_.empty(); }
    std::size_t extent(std::size_t d) const { return ext_[d]; }
    const std::array<std::size_t, R>& extents() const { return ext_; }
    std::size_t size() const { return data_.size(); }
    T* data() { return data_.data(); }
    const T* data() const { return data_.data(); }
    void fill(const T& v) { std::fill(data_.begin(), data_.end(), v); }

    template <class... I>
    T& operator()(I... idx) { return data_[offset(idx...)]; }
    template <class... I>
    const T& operator()(I... idx) const { return data_[offset(idx...)]; }

    // Pointer to the start of the column whose trailing indices are given
    // (e.g. &a(0, j, k) for a rank-3 array).
    template <class... I>
    T* column(I... trailing) { return data_.data() + offset(std::size_t{0}, trailing...); }
    template <class... I>
    const T* column(I... trailing) const { return data_.data() + offset(std::size_t{0}, trailing...); }

private:
    template <class... I>
    std::size_t offset(I... idx) const {
        static_assert(sizeof...(I) == R, "wrong number of indices");
        const std::size_t v[] = {static_cast<std::size_t>(idx)...};
        std::size_t off = 0, stride = 1;
        for (std::size_t d = 0; d < R; ++d) {
            off += v[d] * stride;
            stride *= ext_[d];
        }
        return off;
    }

    std::array<std::size_t, R> ext_{};
    std::vector<T> data_;
};

}  // namespace kolt
