#include <kolt/foundation/core/farray.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <numeric>
#include <utility>

namespace kolt {
namespace {

TEST(FArray, FirstIndexVariesFastest) {
    // A dataset of HDF5 dimensions (2, 3, 4) read in file order is held with
    // the dimensions reversed: element [k][j][i] of the file is a(i, j, k).
    FArray<int, 3> a({4, 3, 2});
    EXPECT_EQ(a.size(), 24u);
    std::iota(a.data(), a.data() + a.size(), 0);  // file order
    for (std::size_t k = 0; k < 2; ++k)
        for (std::size_t j = 0; j < 3; ++j)
            for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(a(i, j, k), static_cast<int>((k * 3 + j) * 4 + i));
    EXPECT_EQ(a.column(1, 1), &a(0, 1, 1));
    EXPECT_EQ(a.column(2, 1)[3], a(3, 2, 1));

    a.resize({2, 2, 1});
    EXPECT_EQ(a.size(), 4u);
    EXPECT_EQ(a(1, 1, 0), 0);  // resizing gives zeros
    a.fill(5);
    EXPECT_EQ(a(0, 1, 0), 5);
    a.release();
    EXPECT_FALSE(a.allocated());
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.extent(0), 0u);
}

// An element whose copies fail after a set number, as an allocation would.
struct Fragile {
    static inline int copies_left = 1000;
    int v = 0;
    Fragile() = default;
    Fragile(const Fragile& o) : v(o.v) {
        if (copies_left-- <= 0) throw std::bad_alloc();
    }
    Fragile& operator=(const Fragile&) = default;
};

// A count that cannot be held is refused with the array unchanged, for
// several element types and ranks (each instantiation is optimised on its own).
template <class T, std::size_t R>
void check_impossible_counts() {
    std::array<std::size_t, R> ext;
    ext.fill(2);
    FArray<T, R> a(ext);
    a.data()[a.size() - 1] = T{7};
    const std::size_t most = std::numeric_limits<std::size_t>::max();
    std::array<std::size_t, R> overflow, beyond_vector;
    overflow.fill(std::size_t{1} << 40);
    overflow[0] = most;
    beyond_vector.fill(1);
    beyond_vector[R - 1] = most / sizeof(T) / 2 + 1;  // fits a size, not a vector
    for (const auto& bad : {overflow, beyond_vector}) {
        EXPECT_THROW(a.resize(bad), std::bad_array_new_length);
        EXPECT_EQ(a.extents(), ext);
        ASSERT_EQ(a.size(), std::size_t{1} << R);
        EXPECT_EQ(a.data()[a.size() - 1], T{7});
    }
    a.resize(a.extents());  // its own extents: kept, the elements zeroed
    EXPECT_EQ(a.extents(), ext);
    EXPECT_EQ(a.data()[a.size() - 1], T{0});
    std::array<std::size_t, R> empty = ext;
    empty[R - 1] = most;
    empty[0] = 0;
    a.resize(empty);  // no elements: nothing to allocate
    EXPECT_EQ(a.extents(), empty);
    EXPECT_FALSE(a.allocated());
}

TEST(FArray, ImpossibleCountLeavesArrayUnchanged) {
    check_impossible_counts<float, 2>();
    check_impossible_counts<float, 3>();
    check_impossible_counts<double, 1>();
    check_impossible_counts<std::int32_t, 3>();
    check_impossible_counts<std::uint8_t, 2>();
}

TEST(FArray, FailedStorageLeavesNoExtentsWithoutStorage) {
    struct Case {
        std::array<std::size_t, 2> from, to;  // to fits the old storage or not
    };
    for (const Case& c : {Case{{2, 3}, {4, 5}}, Case{{4, 5}, {2, 3}}}) {
        FArray<Fragile, 2> f(c.from);
        Fragile::copies_left = 3;
        EXPECT_THROW(f.resize(c.to), std::bad_alloc);
        Fragile::copies_left = 1000;
        EXPECT_FALSE(f.allocated());
        EXPECT_EQ(f.size(), 0u);
        EXPECT_EQ(f.extent(0), 0u);
        EXPECT_EQ(f.extent(1), 0u);
        f.resize({1, 2});  // usable again
        EXPECT_EQ(f.size(), 2u);
    }
}

TEST(FArray, CopiesAndMovesKeepExtentsWithTheirStorage) {
    FArray<Fragile, 2> a({2, 3}), b({1, 1});
    a(1, 2).v = 5;
    Fragile::copies_left = 3;
    EXPECT_THROW(b = a, std::bad_alloc);  // a failed copy leaves the target as it was
    Fragile::copies_left = 1000;
    EXPECT_EQ(b.extent(0), 1u);
    EXPECT_EQ(b.size(), 1u);
    b = a;
    EXPECT_EQ(b.extents(), a.extents());
    EXPECT_EQ(b(1, 2).v, 5);

    FArray<Fragile, 2> c(std::move(a));  // the source is left released
    EXPECT_EQ(c(1, 2).v, 5);
    EXPECT_FALSE(a.allocated());
    EXPECT_EQ(a.extent(0), 0u);
    a = std::move(c);
    EXPECT_EQ(a(1, 2).v, 5);
    EXPECT_FALSE(c.allocated());
    EXPECT_EQ(c.extent(1), 0u);
}

}  // namespace
}  // namespace kolt
