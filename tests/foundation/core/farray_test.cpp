#include <kolt/foundation/core/farray.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <new>
#include <numeric>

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

TEST(FArray, FailedResizeLeavesNoExtentsWithoutStorage) {
    FArray<float, 2> a({2, 3});
    const std::size_t big = std::size_t{1} << 40;
    EXPECT_THROW(a.resize({big, big}), std::bad_alloc);  // the element count overflows
    EXPECT_FALSE(a.allocated());
    EXPECT_EQ(a.extent(0), 0u);
    EXPECT_EQ(a.extent(1), 0u);

    const std::size_t most = std::numeric_limits<std::size_t>::max();
    a.resize({most, 0});  // no elements: nothing to allocate
    EXPECT_EQ(a.size(), 0u);
    EXPECT_EQ(a.extent(0), most);

    FArray<Fragile, 2> f({2, 3});
    Fragile::copies_left = 3;
    EXPECT_THROW(f.resize({4, 5}), std::bad_alloc);
    Fragile::copies_left = 1000;
    EXPECT_FALSE(f.allocated());
    EXPECT_EQ(f.size(), 0u);
    EXPECT_EQ(f.extent(0), 0u);
    EXPECT_EQ(f.extent(1), 0u);
    f.resize({1, 2});  // usable again
    EXPECT_EQ(f.size(), 2u);
}

}  // namespace
}  // namespace kolt
