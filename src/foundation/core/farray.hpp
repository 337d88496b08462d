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
#include <utility>
#include <vector>

namespace kolt {

template <class T, std::size_t R>
class FArray {
public:
    FArray() { ext_.fill(0); }
    explicit FArray(const std::array<std::size_t, R>& ext) { resize(ext); }
    FArray(const FArray&) = default;
    // The source is left released: extents and storage agree on both sides.
    FArray(FArray&& o) noexcept : ext_(o.ext_), data_(std::move(o.data_)) { o.ext_.fill(0); }
    // On failure (std::bad_alloc) the array is unchanged.
    FArray& operator=(const FArray& o) {
        if (this != &o) {
            std::vector<T> copy(o.data_);
            data_.swap(copy);
            ext_ = o.ext_;
        }
        return *this;
    }
    FArray& operator=(FArray&& o) noexcept {
        if (this != &o) {
            data_ = std::move(o.data_);
            ext_ = o.ext_;
            o.ext_.fill(0);
            o.data_.clear();
        }
        return *this;
    }

    // Sizes the array (all elements value-initialised, i.e. zero). Storage
    // large enough already is reused without allocating. Extents and storage
    // always agree, and nothing is changed once something has failed:
    // - an element count that overflows or exceeds what a vector can hold is
    //   refused before anything changes: std::bad_array_new_length is thrown
    //   and the array keeps its extents and elements;
    // - otherwise the array is emptied first (its old storage freed when too
    //   small), then the new storage is made; when that fails (std::bad_alloc,
    //   or whatever copying an element throws) the array is left released,
    //   all extents 0.
    // No path that ends in a throw changes the array: GCC 12 at -O3 loses the
    // changes of such a path from the view of an inlining caller that catches
    // (it went on with the old extents and freed the old storage twice).
    void resize(const std::array<std::size_t, R>& ext) {
        const std::array<std::size_t, R> want = ext;  // ext may be one of this array's own
        std::size_t n = 1;
        bool too_many = false;
        for (auto e : want) too_many = __builtin_mul_overflow(n, e, &n) || too_many;
        if (std::find(want.begin(), want.end(), std::size_t{0}) != want.end()) {
            n = 0;
            too_many = false;
        }
        if (too_many || n > data_.max_size()) throw std::bad_array_new_length();
        ext_.fill(0);
        if (n > data_.capacity())
            std::vector<T>().swap(data_);  // the old storage goes before the new is made
        else
            data_.clear();
        data_.assign(n, T{});  // when this throws, data_ stays empty
        ext_ = want;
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
