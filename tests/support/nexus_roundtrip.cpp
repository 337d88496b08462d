#include "support/nexus_roundtrip.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/tmpdir.hpp"

namespace kolt::test {

void indexed_counts(H5Fixture& h, const std::string& path, int nframes, int slow, int fast) {
    std::vector<std::int32_t> v;
    for (int f = 0; f < nframes; ++f)
        for (int s = 0; s < slow; ++s)
            for (int x = 0; x < fast; ++x) v.push_back(f * 100 + s * 10 + x);
    h.ints(path, v, {static_cast<hsize_t>(nframes), static_cast<hsize_t>(slow), static_cast<hsize_t>(fast)});
}

NexusType write_and_read(const std::string& group, const std::function<void(H5Fixture&)>& fill) {
    TempDir dir;
    const std::string path = dir.file("scan.h5");
    {
        H5Fixture h(path);
        h.group(group);
        fill(h);
        EXPECT_TRUE(h.ok());
    }
    NexusType scan;
    read_nexus(path, scan);
    return scan;
}

}  // namespace kolt::test
